// Message base records: the legacy 640-byte record into the 768-byte 1.12 layout.
#include "convert/message_bases.h"
#include "fuzz/fuzz_support.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> legacy = fuzz::RecordFrom(data, size, legacy_message_area::kSize);
  std::vector<uint8_t> current(message_area_112::kSize, 0);
  ConvertMessageArea(legacy.data(), current.data());
  return 0;
}
