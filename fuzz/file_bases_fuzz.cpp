// File base records: the legacy 495-byte record into the 640-byte 1.12 layout, and the index
// entry built from a 121-byte file list record of such a base.
#include "convert/file_bases.h"
#include "convert/file_list_index.h"
#include "fuzz/fuzz_support.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> legacy = fuzz::RecordFrom(data, size, legacy_file_area::kSize);
  std::vector<uint8_t> current(file_area_112::kSize, 0);
  ConvertFileArea(legacy.data(), current.data());

  const std::vector<uint8_t> listRecord = fuzz::RecordFrom(data, size, file_list_entry::kSize);
  std::vector<uint8_t> indexRecord(file_index_entry::kSize, 0);
  BuildFileIndexEntry(listRecord.data(), indexRecord.data());
  return 0;
}
