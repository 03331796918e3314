/*
 * Builds raw records for tests by filling a string of the record's fixed size and then storing the
 * given fields into its bytes.
 */
#include "tests/testing/base_files.h"

#include "convert/base_layouts.h"
#include "convert/user_layout.h"
#include "support/record.h"

namespace tarpon::testing {

std::string MessageBase(const std::string& path, const std::string& name, uint8_t scanDefault1,
                        uint8_t scanDefault2) {
  std::string r(legacy_message_area::kSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  // Text longer than its field is cut. After shorter text the zeros from the fill remain.
  PutString(p, legacy_message_area::Path, path);
  PutString(p, legacy_message_area::FileName, name);
  Put8(p, legacy_message_area::ScanDefault1, scanDefault1);
  Put8(p, legacy_message_area::ScanDefault2, scanDefault2);
  return r;
}

std::string UserRecord(int32_t permIndex, char filler) {
  std::string r(kUserRecordSize, filler);
  // Overwrites the first four bytes, least significant first.
  StoreI32(reinterpret_cast<uint8_t*>(r.data()), permIndex);
  return r;
}

}  // namespace tarpon::testing
