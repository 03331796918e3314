// Event records: the legacy 412-byte record into the 640-byte 1.12 layout. The four bytes after
// the record give its position in the file.
#include "convert/events.h"
#include "fuzz/fuzz_support.h"
#include "support/record.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> legacy = fuzz::RecordFrom(data, size, legacy_event_entry::kSize);
  const std::vector<uint8_t> tail = fuzz::RecordFrom(data, size, 4, legacy_event_entry::kSize);
  std::vector<uint8_t> current(event_entry_112::kSize, 0);
  ConvertEventEntry(legacy.data(), current.data(), Load32(tail.data()));
  return 0;
}
