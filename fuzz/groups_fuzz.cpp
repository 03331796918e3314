// Group records: the 63-byte record into the 1.12 A3 layout (67 bytes), that into the 1.12 A46
// layout (206 bytes), and the bytes taken directly as a 67-byte record.
#include "convert/groups.h"
#include "fuzz/fuzz_support.h"
#include "support/record.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> oldest = fuzz::RecordFrom(data, size, group_entry_a10::kSize);
  const std::vector<uint8_t> tail = fuzz::RecordFrom(data, size, 4, group_entry_a10::kSize);
  std::vector<uint8_t> a3(group_entry_a3::kSize, 0);
  ConvertGroupEntryA11(oldest.data(), LoadI32(tail.data()), a3.data());
  std::vector<uint8_t> a46(group_entry_a46::kSize, 0);
  ConvertGroupEntryA44(a3.data(), a46.data());

  const std::vector<uint8_t> direct = fuzz::RecordFrom(data, size, group_entry_a3::kSize);
  std::vector<uint8_t> directOut(group_entry_a46::kSize, 0);
  ConvertGroupEntryA44(direct.data(), directOut.data());
  return 0;
}
