// Scan records: the new records of every user for a message base and a file base, from the
// legacy base records and an old scan file, through the rule the step runs.
//
//   input: 640-byte message base record, 495-byte file base record, 32-bit date "now",
//          32-bit user count (taken modulo 64), then the content of the old scan file
#include "convert/base_layouts.h"
#include "convert/last_read.h"
#include "convert/scan_settings.h"
#include "convert/user_layout.h"
#include "fuzz/fuzz_support.h"
#include "installation/config_header.h"
#include "installation/installation.h"
#include "support/record.h"

using namespace tarpon;

namespace {

constexpr size_t kFileBaseAt = legacy_message_area::kSize;
constexpr size_t kNowAt = kFileBaseAt + legacy_file_area::kSize;
constexpr size_t kUserAt = kNowAt + 4;
constexpr size_t kScanFileAt = kUserAt + 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> messageBase = fuzz::RecordFrom(data, size, legacy_message_area::kSize);
  std::vector<uint8_t> fileBase = fuzz::RecordFrom(data, size, legacy_file_area::kSize, kFileBaseAt);
  const uint32_t now = Load32(fuzz::RecordFrom(data, size, 4, kNowAt).data());
  const uint32_t users = Load32(fuzz::RecordFrom(data, size, 4, kUserAt).data()) % 64;
  const std::string_view scanFile = fuzz::TextFrom(data, size, kScanFileAt);

  // A users.dat of that many records, and both old scan files, in the scratch directory only.
  RecConfigHeader header;
  PutString(header.Raw.data(), header_layout::DataPath, fuzz::ScratchDir());
  std::string usersFile(static_cast<size_t>(users) * kUserRecordSize, '\0');
  for (uint32_t u = 0; u < users; ++u) usersFile[u * kUserRecordSize] = static_cast<char>(u + 1);
  fuzz::WriteFileOrDie(fuzz::ScratchDir() + "users.dat", usersFile);
  fuzz::WriteFileOrDie(fuzz::ScratchDir() + "base.scn", scanFile);
  UserIndex index;
  (void)index.LoadFrom(fuzz::ScratchFiles(), Installation(header));

  std::vector<uint8_t> oldEntries;
  std::vector<uint8_t> out(static_cast<size_t>(users) * 9 + 1);
  if (LoadOldScanEntries(fuzz::ScratchFiles(), fuzz::ScratchDir() + "base.scn", message_scan_old::kSize, index.Count(), oldEntries)) {
    BuildMessageEntries(messageBase.data(), index, oldEntries, 0, index.Count(), out.data());
  }
  if (LoadOldScanEntries(fuzz::ScratchFiles(), fuzz::ScratchDir() + "base.scn", file_scan_old::kSize, index.Count(), oldEntries)) {
    BuildFileEntries(fileBase.data(), index, oldEntries, now, 0, index.Count(), out.data());
  }
  return 0;
}
