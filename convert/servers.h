// Server records, servers.dat: a flat array of RecServerEntry records without a header,
// little-endian, string[N] fields as a length byte and N character bytes.
//
// Legacy layout (before 1.12 A37): 128 bytes. 1.12 layout: 384 bytes. At 1.12 A37 Code grew
// from string[6] to string[8], the small fields after Word3 were reordered, and WebRoot, the
// installation's web root directory, was added.
#ifndef TARPON_CONVERT_SERVERS_H_
#define TARPON_CONVERT_SERVERS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

namespace legacy_server_entry {
constexpr uint32_t kSize = 128;
constexpr Field Kind{0, 1};
constexpr Field Name = StringField(1, 19);
constexpr Field Text = StringField(21, 39);
constexpr Field Flag{61, 1};
constexpr Field Data{62, 4};
constexpr Field Code = StringField(66, 6);
constexpr Field Word1{73, 2};
constexpr Field Word2{75, 2};
constexpr Field Byte1{77, 1};
constexpr Field Byte2{78, 1};
constexpr Field Word3{79, 2};
constexpr Field Byte3{81, 1};
constexpr Field Byte4{82, 1};
constexpr Field Byte5{83, 1};
constexpr Field Word4{84, 2};
constexpr Field Byte6{86, 1};
constexpr Field Word5{87, 2};
constexpr Field Byte7{89, 1};
constexpr Field Byte8{90, 1};
constexpr Field Byte9{91, 1};
constexpr Field Byte10{92, 1};
constexpr Field Byte11{93, 1};
constexpr Field Unused94{94, 34};  // not carried over
constexpr Field kFields[] = {Kind,  Name,  Text,  Flag,  Data,   Code,   Word1,   Word2,
                             Byte1, Byte2, Word3, Byte3, Byte4,  Byte5,  Word4,   Byte6,
                             Word5, Byte7, Byte8, Byte9, Byte10, Byte11, Unused94};
static_assert(FieldsTile(kFields, kSize));
}  // namespace legacy_server_entry

namespace server_entry_112 {
constexpr uint32_t kSize = 384;
constexpr Field Kind{0, 1};
constexpr Field Name = StringField(1, 19);
constexpr Field Text = StringField(21, 39);
constexpr Field Flag{61, 1};
constexpr Field Data{62, 4};
constexpr Field Code = StringField(66, 8);
constexpr Field Word1{75, 2};
constexpr Field Word2{77, 2};
constexpr Field Byte1{79, 1};
constexpr Field Byte2{80, 1};
constexpr Field Word3{81, 2};
constexpr Field Word4{83, 2};
constexpr Field Byte6{85, 1};
constexpr Field Byte10{86, 1};
constexpr Field Byte3{87, 1};
constexpr Field Byte4{88, 1};
constexpr Field Byte5{89, 1};
constexpr Field Word5{90, 2};
constexpr Field Byte7{92, 1};
constexpr Field Byte8{93, 1};
constexpr Field Byte9{94, 1};
constexpr Field Byte11{95, 1};
constexpr Field WebRoot = StringField(96, 80);
constexpr Field Reserved177{177, 207};
constexpr Field kFields[] = {Kind,  Name,  Text,  Flag,  Data,  Code,   Word1,   Word2,
                             Byte1, Byte2, Word3, Word4, Byte6, Byte10, Byte3,   Byte4,
                             Byte5, Word5, Byte7, Byte8, Byte9, Byte11, WebRoot, Reserved177};
static_assert(FieldsTile(kFields, kSize));
}  // namespace server_entry_112

// The web root every converted record receives: rootPath, "webroot" and "/" concatenated
// without any separator added or removed (a short string, at most 255 characters), then cut
// to the 80 characters of WebRoot.
std::string ServerWebRoot(std::string_view rootPath);

// Builds the 1.12 record from a legacy record, with WebRoot set to webRoot (cut to 80
// characters). current must hold 384 zero bytes; strings keep their text and nothing after it.
void ConvertServerEntry(const uint8_t* legacy, uint8_t* current, std::string_view webRoot);

// Converts DataPath + "servers.dat" (legacy layout) into DataPath + "servers.new" (1.12 layout),
// giving every record the web root of RootPath, and completes the progress line. True when the
// conversion finished or there was no file; false when the old file could not be opened or
// read, or the new file could not be created or written.
[[nodiscard]] bool UpdateServerRecords(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_SERVERS_H_
