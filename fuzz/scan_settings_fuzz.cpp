// Scan records: the values of one user for a message base and a file base, from the legacy
// base records and the old scan records.
//
//   input: 640-byte message base record, 495-byte file base record, 32-bit date "now",
//          32-bit user number, then the content of the old scan file of both bases
#include "convert/base_layouts.h"
#include "convert/scan_settings.h"
#include "driver/config_header.h"
#include "fuzz/fuzz_support.h"
#include "support/record.h"

using namespace tarpon;

namespace {

constexpr size_t kFileBaseAt = legacy_message_area::kSize;
constexpr size_t kNowAt = kFileBaseAt + legacy_file_area::kSize;
constexpr size_t kUserAt = kNowAt + 4;
constexpr size_t kScanFileAt = kUserAt + 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::SkipSyncsAndPauses();
  std::vector<uint8_t> messageBase = fuzz::RecordFrom(data, size, legacy_message_area::kSize);
  std::vector<uint8_t> fileBase = fuzz::RecordFrom(data, size, legacy_file_area::kSize, kFileBaseAt);
  const uint32_t now = Load32(fuzz::RecordFrom(data, size, 4, kNowAt).data());
  const int32_t userNumber = LoadI32(fuzz::RecordFrom(data, size, 4, kUserAt).data());
  const std::string_view scanFile = fuzz::TextFrom(data, size, kScanFileAt);

  const std::vector<uint8_t> messageEntry = fuzz::RecordFrom(data, size, 2, kScanFileAt);
  (void)MessageScanFor(messageBase.data(), messageEntry.data());
  (void)MessageScanFor(messageBase.data(), nullptr);
  const std::vector<uint8_t> fileEntry = fuzz::RecordFrom(data, size, 5, kScanFileAt);
  (void)FileScanFor(fileBase.data(), fileEntry.data(), now);
  (void)FileScanFor(fileBase.data(), nullptr, now);

  // The old scan files are read from the scratch directory only.
  PutString(ConfigHeader().Raw.data(), header_layout::DataPath, fuzz::ScratchDir());
  PutString(messageBase.data(), legacy_message_area::Path, fuzz::ScratchDir());
  PutString(messageBase.data(), legacy_message_area::FileName, "base");
  PutString(fileBase.data(), legacy_file_area::FileName, "area");
  fuzz::WriteFileOrDie(fuzz::ScratchDir() + "base.scn", scanFile);
  fuzz::WriteFileOrDie(fuzz::ScratchDir() + "area.scn", scanFile);
  (void)ReadMessageScan(messageBase.data(), userNumber);
  (void)ReadFileScan(fileBase.data(), userNumber);
  return 0;
}
