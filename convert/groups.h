// Group definition files, groups_g.dat and groups_f.dat in the data directory: flat arrays of
// RecGroupEntry records, no header, little-endian, short strings (length byte, then the text).
//
//   1.10 layout, 63 bytes:      0 Text1 string[30]  31 Text2 string[30]  62 Flag byte
//   1.12 A3 layout, 67 bytes:   0 Index int32 (1-based position)  4 Text1  35 Text2  66 Flag
//   1.12 A46 layout, 206 bytes: 0 Index  4 Text1 string[80]  85 82 unused bytes
//                               167 Text2 string[30]  198 Flags (bit 0 = old Flag non-zero)
//                               202 4 unused bytes
//
// Both files are converted the same way, through newgroups.temp, which is then moved over the
// group file. New records start zero-filled.
#ifndef TARPON_CONVERT_GROUPS_H_
#define TARPON_CONVERT_GROUPS_H_

#include <cstdint>
#include <string>

#include "convert/config.h"
#include "installation/conversion.h"
#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

namespace group_entry_a10 {
constexpr uint32_t kSize = 63;
constexpr Field Text1 = StringField(0, 30);
constexpr Field Text2 = StringField(31, 30);
constexpr Field Flag{62, 1};
constexpr Field kFields[] = {Text1, Text2, Flag};
static_assert(FieldsTile(kFields, kSize));
}  // namespace group_entry_a10

namespace group_entry_a3 {
constexpr uint32_t kSize = 67;
constexpr Field Index{0, 4};
constexpr Field Text1 = StringField(4, 30);
constexpr Field Text2 = StringField(35, 30);
constexpr Field Flag{66, 1};
constexpr Field kFields[] = {Index, Text1, Text2, Flag};
static_assert(FieldsTile(kFields, kSize));
}  // namespace group_entry_a3

namespace group_entry_a46 {
constexpr uint32_t kSize = 206;
constexpr Field Index{0, 4};
constexpr Field Text1 = StringField(4, 80);
constexpr Field Unused1{85, 82};
constexpr Field Text2 = StringField(167, 30);
constexpr Field Flags{198, 4};
constexpr Field Unused2{202, 4};
constexpr uint32_t kFlagSet = 1;  // bit 0 of Flags
constexpr Field kFields[] = {Index, Text1, Unused1, Text2, Flags, Unused2};
static_assert(FieldsTile(kFields, kSize));
}  // namespace group_entry_a46

constexpr const char* kGroupFileG = "groups_g.dat";
constexpr const char* kGroupFileF = "groups_f.dat";
constexpr const char* kGroupTempFile = "newgroups.temp";

// Builds the 67-byte record (zero-filled by the caller) at position index from a 63-byte one.
void ConvertGroupEntryA11(const uint8_t* oldRecord, int32_t index, uint8_t* newRecord);
// Builds the 206-byte record (zero-filled by the caller) from a 67-byte one.
void ConvertGroupEntryA44(const uint8_t* oldRecord, uint8_t* newRecord);

// The 1.10 A11 step's group conversion: both files, then "DONE" whatever happened.
void UpdateGroupDataA11(const RunContext& run);
// Announces the files UpdateGroupDataA11 and UpdateConfigAndGroupsA44 replace (PreserveFiles).
void AnnounceGroupData(const RunContext& run);
// Converts DataPath + name from the 1.10 to the 1.12 A3 layout. A file that cannot be opened,
// or whose records cannot all be read and written, is left as it was and newgroups.temp is
// removed; only a complete copy replaces the group file.
void ConvertGroupFileA11(Files& files, const std::string& dataPath, const std::string& name);

// The configuration change of the 1.12 A44 step: UpdateConfigA44, which prints nothing and
// returns its failure (an empty text on success). Tests hand in their own.
using ConfigChangeProc = ConfigFailure (*)(Files& files);

// The whole 1.12 A44 step: the configuration change, then both group files. A configuration
// change that fails ends the step after its message; the result carries that failure (its
// outcome is not examined: Ok stays true).
ConversionResult UpdateConfigAndGroupsA44(const RunContext& run, ConfigChangeProc change = &UpdateConfigA44);
// Converts DataPath + name from the 1.12 A3 to the 1.12 A46 layout, as ConvertGroupFileA11.
void ConvertGroupFileA44(Files& files, const std::string& dataPath, const std::string& name);

}  // namespace tarpon

#endif  // TARPON_CONVERT_GROUPS_H_
