// The fields of the legacy (before 1.12 A37) message base and file base records that the early
// steps read. The full layouts, and the 1.12 layouts, are declared with their conversions in
// message_bases.h and file_bases.h; these fields are the same bytes.
//
// mbases.dat: 640-byte RecMessageArea records.  fbases.dat: 495-byte RecFileArea records.
#ifndef TARPON_CONVERT_BASE_LAYOUTS_H_
#define TARPON_CONVERT_BASE_LAYOUTS_H_

#include <cstdint>

#include "support/record.h"

namespace tarpon {

namespace legacy_message_area {
constexpr uint32_t kSize = 640;
constexpr Field FileName = StringField(116, 40);  // base name of the base's files
constexpr Field Path = StringField(157, 80);      // directory of the base's files
constexpr Field ScanDefault1{485, 1};
constexpr Field ScanDefault2{486, 1};
}  // namespace legacy_message_area

namespace legacy_file_area {
constexpr uint32_t kSize = 495;
constexpr Field FileName = StringField(104, 40);  // base name of the area's .dir/.dfx/.scn files
constexpr Field ScanDefault{454, 1};
}  // namespace legacy_file_area

}  // namespace tarpon

#endif  // TARPON_CONVERT_BASE_LAYOUTS_H_
