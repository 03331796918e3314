// The layouts of the system configuration record RecSystemConfig in tarpon.dat.
//
// tarpon.dat holds exactly one record and nothing else: little-endian integers, text fields as
// short strings (string[N] = a length byte and up to N characters, N+1 bytes; bytes after the
// text mean nothing). The first 341 bytes are the configuration header (header_layout) in both
// layouts.
//
//   5282-byte layout   up to 1.12 A46 (config_5282)
//   8192-byte layout   from 1.12 A47  (config_8192)
//
// Fields whose role this program knows carry their name. Fields that a step sets to a fixed
// value, whose meaning is not recorded here, are named for that value and the step that first
// sets it (OnAtA37: 1 from 1.12 A37). The others are named by their kind and offset (Str =
// short string, Strs = array of short strings, Raw = bytes, Byte = 8-bit, Word = 16-bit, Int =
// 32-bit integer) and are copied, or zeroed by a step as a whole span (config.h lists them).
#ifndef TARPON_CONVERT_CONFIG_LAYOUT_H_
#define TARPON_CONVERT_CONFIG_LAYOUT_H_

#include <cstdint>

#include "installation/config_header.h"
#include "support/record.h"

namespace tarpon {

// n consecutive short strings of the given capacity.
constexpr Field StringArrayField(uint32_t offset, uint32_t capacity, uint32_t count) {
  // Each string takes its capacity plus a length byte, so Strs1385, built from (1385, 60, 8),
  // spans 61 * 8 = 488 bytes and ends at 1873, where Raw1873 starts.
  return Field{offset, (capacity + 1) * count};
}
// size bytes starting at byte `at` of field f.
constexpr Field SubField(Field f, uint32_t at, uint32_t size) { return Field{f.Offset + at, size}; }
// The bytes from the start of first to the end of last.
constexpr Field FieldSpan(Field first, Field last) {
  // Whatever lies between the two fields is included, so last must not come before first.
  // FieldSpan(Str1261, Str1354) gives 1354 + 31 - 1261 = 124 bytes, exactly four strings of 31,
  // which is why kRows can copy the span as one array into Strs1324.
  return Field{first.Offset, last.End() - first.Offset};
}

// RecConfigSlot, 35 bytes, four of them in ConfigSlots.
namespace config_slot {
// Offsets in this namespace count from the start of one slot, not of the record. Slot i, counting
// from 0, starts at ConfigSlots.Offset + i * 35, so slot 2 of the 5282-byte record starts at 2656
// + 70 = 2726.
constexpr Field Byte0{0, 1};  // set to 1 at 1.12 A44
constexpr Field Byte1{1, 1};
constexpr Field Word2{2, 2};
constexpr Field Int4{4, 4};
constexpr Field Byte8{8, 1};
constexpr Field DateFormat = StringField(9, 25);  // date-and-time pattern, YYYY MM DD HH II SS
// Both record layouts size ConfigSlots from this value, and the conversion copies those 140 bytes
// unchanged, so a slot must keep the same shape in both.
constexpr uint32_t kSize = 35;
constexpr uint32_t kCount = 4;
constexpr Field kFields[] = {Byte0, Byte1, Word2, Int4, Byte8, DateFormat};
// The list runs in offset order and closes with DateFormat at 9 + 26 = 35, so resizing one field
// means moving those after it.
static_assert(FieldsTile(kFields, kSize));
}  // namespace config_slot

namespace config_5282 {
using header_layout::ConfigPath3;
using header_layout::ConfigPath4;
using header_layout::ConfigValue1;
using header_layout::ConfigValue2;
using header_layout::DataPath;
using header_layout::DataVersion;
using header_layout::RootPath;
constexpr Field ThemePath = StringField(341, 80);  // RootPath + "themes/" from 1.12 A44
// An equal name in config_8192 does not mean equal content. This string moves to Str503 there,
// while the new Str422 takes the old Str746. Pair the fields through kRows, not by name or offset.
constexpr Field Str422 = StringField(422, 80);
constexpr Field Str503 = StringField(503, 80);
constexpr Field Str584 = StringField(584, 80);
constexpr Field Str665 = StringField(665, 80);
constexpr Field Str746 = StringField(746, 80);
// No row of kRows reads this string; the new Str827 is filled from Str908 instead.
constexpr Field Str827 = StringField(827, 80);
constexpr Field Str908 = StringField(908, 80);
constexpr Field Str989 = StringField(989, 30);
// Moves to Str1051 of the new layout, because the conversion leaves the string at 1020 there
// empty.
constexpr Field Str1020 = StringField(1020, 30);
// This string and Str1067 get room for 25 characters in the new layout, so a full text of 15 is
// kept whole and the fields after them shift further.
constexpr Field Str1051 = StringField(1051, 15);
constexpr Field Str1067 = StringField(1067, 15);
constexpr Field Str1083 = StringField(1083, 30);
constexpr Field Word1114{1114, 2};
constexpr Field Str1116 = StringField(1116, 20);
constexpr Field Raw1137{1137, 21};
constexpr Field DefaultTheme = StringField(1158, 20);  // lower case from 1.12 A44
constexpr Field Raw1179{1179, 7};
constexpr Field Str1186 = StringField(1186, 30);
constexpr Field Raw1217{1217, 3};
constexpr Field Word1220{1220, 2};
constexpr Field Raw1222{1222, 2};
constexpr Field Str1224 = StringField(1224, 20);
constexpr Field Str1245 = StringField(1245, 15);
// First of four adjacent strings of equal capacity. kRows copies from here through Str1354 in
// steps of 31 bytes, so a field placed among them would break the stride.
constexpr Field Str1261 = StringField(1261, 30);
constexpr Field Str1292 = StringField(1292, 30);
constexpr Field Str1323 = StringField(1323, 30);
constexpr Field Str1354 = StringField(1354, 30);
constexpr Field Strs1385 = StringArrayField(1385, 60, 8);
constexpr Field Raw1873{1873, 5};
constexpr Field Word1878{1878, 2};
constexpr Field Str1880 = StringField(1880, 15);
constexpr Field Byte1896{1896, 1};
constexpr Field Word1897{1897, 2};
constexpr Field Word1899{1899, 2};
constexpr Field Raw1901{1901, 2};
constexpr Field Raw1903{1903, 24};
constexpr Field Raw1927{1927, 170};  // 10 entries of 17 bytes
constexpr Field Raw2097{2097, 5};
constexpr Field Str2102 = StringField(2102, 50);
// The conversion splits this field: bytes 0 to 2 go to Raw2235 and bytes 3 to 7 to Raw2239, with
// Byte4766 put between them as Byte2238.
constexpr Field Raw2153{2153, 8};
constexpr Field Str2161 = StringField(2161, 30);
constexpr Field Str2192 = StringField(2192, 30);
constexpr Field Str2223 = StringField(2223, 30);
constexpr Field Raw2254{2254, 62};
// Raw2316, Raw2556, Strs2796 and Strs3066 each hold 30 entries here and 50 in the new layout. The
// conversion fills the first 30 and leaves the other 20 zero; for this field that is 240 bytes of
// 400.
constexpr Field Raw2316{2316, 240};  // 30 entries of 8 bytes
constexpr Field Raw2556{2556, 30};   // 30 one-byte entries
constexpr Field Raw2586{2586, 70};
constexpr Field ConfigSlots{2656, config_slot::kSize * config_slot::kCount};
constexpr Field Strs2796 = StringArrayField(2796, 8, 30);
constexpr Field Strs3066 = StringArrayField(3066, 25, 30);
constexpr Field Word3846{3846, 2};
constexpr Field Word3848{3848, 2};
constexpr Field Str3850 = StringField(3850, 4);
constexpr Field Str3855 = StringField(3855, 8);
constexpr Field Str3864 = StringField(3864, 80);
constexpr Field Str3945 = StringField(3945, 80);
constexpr Field Str4026 = StringField(4026, 80);
constexpr Field Raw4107{4107, 5};
constexpr Field Word4112{4112, 2};
constexpr Field Byte4114{4114, 1};
constexpr Field Int4115{4115, 4};
constexpr Field Int4119{4119, 4};
constexpr Field Byte4123{4123, 1};
// Carried over although kRows does not name it: the span from Byte4123 to Raw4125 takes it along,
// and it becomes the second byte of Raw5152.
constexpr Field FiftyAtA39{4124, 1};  // 50 from 1.12 A39, again at A43
constexpr Field Raw4125{4125, 4};
constexpr Field Str4129 = StringField(4129, 80);
constexpr Field Str4210 = StringField(4210, 30);
constexpr Field Str4241 = StringField(4241, 30);
constexpr Field Str4272 = StringField(4272, 30);
constexpr Field Str4303 = StringField(4303, 30);
constexpr Field Str4334 = StringField(4334, 30);
constexpr Field Str4365 = StringField(4365, 25);
constexpr Field Raw4391{4391, 22};
constexpr Field Byte4413{4413, 1};
constexpr Field Raw4414{4414, 22};
// The conversion treats these as three separate bytes: 0 goes to Byte5488, 1 to Byte1448 and 2 to
// Byte1450.
constexpr Field Raw4436{4436, 3};
constexpr Field Str4439 = StringField(4439, 30);
constexpr Field Byte4470{4470, 1};
constexpr Field Raw4471{4471, 33};
constexpr Field Str4504 = StringField(4504, 20);
constexpr Field ClearedAtA37{4525, 1};  // 0 from 1.12 A37
constexpr Field Str4526 = StringField(4526, 30);
constexpr Field Byte4557{4557, 1};
constexpr Field Str4558 = StringField(4558, 80);
constexpr Field Raw4639{4639, 7};
constexpr Field Str4646 = StringField(4646, 80);
constexpr Field OnAtA37{4727, 1};  // 1 from 1.12 A37
constexpr Field OffAtA37{4728, 1};  // 0 from 1.12 A37
// Six bytes that the new layout scatters: 0 to 5 go, in that order, to Byte2007, Byte1449,
// Byte1248, Byte1247, Byte2369 and Byte2370.
constexpr Field Raw4729{4729, 6};
constexpr Field Raw4735{4735, 31};
constexpr Field Byte4766{4766, 1};
constexpr Field Str4767 = StringField(4767, 60);
constexpr Field Str4828 = StringField(4828, 30);
constexpr Field Str4859 = StringField(4859, 20);
// Bytes 0 and 1 stay together as Raw5744, while byte 2 goes to Byte5491.
constexpr Field Raw4880{4880, 3};
// Copied in one run with SevenAtA39 and Raw4885, six bytes from 4883 to 4888, into Raw5746. The
// three must stay adjacent and in this order, so that this byte lands at 5746 and the next at
// 5747.
constexpr Field OnAtA39{4883, 1};  // 0 at 1.12 A37, 1 from 1.12 A39
constexpr Field SevenAtA39{4884, 1};  // 0 at 1.12 A37, 7 from 1.12 A39
constexpr Field Raw4885{4885, 4};
constexpr Field ThousandAtA39{4889, 4};  // 0 at 1.12 A37, 1000 from 1.12 A39
// Bytes 0 to 4 go, in that order, to Byte5492, Byte1451, Byte2372, Byte5490 and Byte1980.
constexpr Field Raw4893{4893, 5};
constexpr Field Word4898{4898, 2};
constexpr Field Raw4900{4900, 382};
constexpr uint32_t kSize = 5282;
constexpr uint32_t kArrayEntries = 30;

// Spans that kRows does not read, such as Raw1137 and Raw2254, are listed too, so that the fields
// join up without a gap from 0 to 4900 + 382 = 5282.
constexpr Field kFields[] = {
    DataVersion, ConfigValue1,  ConfigValue2, RootPath, DataPath,     ConfigPath3, ConfigPath4,
    ThemePath,   Str422,        Str503,       Str584,   Str665,       Str746,      Str827,
    Str908,      Str989,        Str1020,      Str1051,  Str1067,      Str1083,     Word1114,
    Str1116,     Raw1137,       DefaultTheme, Raw1179,  Str1186,      Raw1217,     Word1220,
    Raw1222,     Str1224,       Str1245,      Str1261,  Str1292,      Str1323,     Str1354,
    Strs1385,    Raw1873,       Word1878,     Str1880,  Byte1896,     Word1897,    Word1899,
    Raw1901,     Raw1903,       Raw1927,      Raw2097,  Str2102,      Raw2153,     Str2161,
    Str2192,     Str2223,       Raw2254,      Raw2316,  Raw2556,      Raw2586,     ConfigSlots,
    Strs2796,    Strs3066,      Word3846,     Word3848, Str3850,      Str3855,     Str3864,
    Str3945,     Str4026,       Raw4107,      Word4112, Byte4114,     Int4115,     Int4119,
    Byte4123,    FiftyAtA39,    Raw4125,      Str4129,  Str4210,      Str4241,     Str4272,
    Str4303,     Str4334,       Str4365,      Raw4391,  Byte4413,     Raw4414,     Raw4436,
    Str4439,     Byte4470,      Raw4471,      Str4504,  ClearedAtA37, Str4526,     Byte4557,
    Str4558,     Raw4639,       Str4646,      OnAtA37,  OffAtA37,     Raw4729,     Raw4735,
    Byte4766,    Str4767,       Str4828,      Str4859,  Raw4880,      OnAtA39,     SevenAtA39,
    Raw4885,     ThousandAtA39, Raw4893,      Word4898, Raw4900};
static_assert(FieldsTile(kFields, kSize));
}  // namespace config_5282

namespace config_8192 {
using header_layout::ConfigPath3;
using header_layout::ConfigPath4;
using header_layout::ConfigValue1;
using header_layout::ConfigValue2;
using header_layout::DataPath;
using header_layout::DataVersion;
using header_layout::RootPath;
constexpr Field ThemePath = StringField(341, 80);
constexpr Field Str422 = StringField(422, 80);
constexpr Field Str503 = StringField(503, 80);
constexpr Field Str584 = StringField(584, 80);
constexpr Field Str665 = StringField(665, 80);
constexpr Field Str746 = StringField(746, 80);
constexpr Field Str827 = StringField(827, 80);
// Not copied from the old record: the conversion builds it from RootPath after the rows have run,
// since it reads RootPath back from the new record. The old string at this offset, Str908, goes to
// Str827.
constexpr Field AttachPath = StringField(908, 80);  // RootPath + "attach/"
constexpr Field Str989 = StringField(989, 30);
constexpr Field Str1020 = StringField(1020, 30);  // emptied by the conversion
constexpr Field Str1051 = StringField(1051, 30);
constexpr Field Str1082 = StringField(1082, 25);
constexpr Field Str1108 = StringField(1108, 25);
constexpr Field Str1134 = StringField(1134, 30);
constexpr Field Word1165{1165, 2};
constexpr Field Str1167 = StringField(1167, 20);
constexpr Field DefaultTheme = StringField(1188, 20);
constexpr Field Raw1209{1209, 7};
constexpr Field Str1216 = StringField(1216, 30);
constexpr Field Byte1247{1247, 1};
constexpr Field Byte1248{1248, 1};
constexpr Field Str1249 = StringField(1249, 20);
constexpr Field Raw1270{1270, 3};
constexpr Field Word1273{1273, 2};
constexpr Field Raw1275{1275, 2};
constexpr Field Str1277 = StringField(1277, 20);
constexpr Field Str1298 = StringField(1298, 25);
// Takes four fields that the old layout lists one by one, Str1261 to Str1354. Both sides are 4 *
// 31 = 124 bytes, so no entry is left over.
constexpr Field Strs1324 = StringArrayField(1324, 30, 4);
constexpr Field Byte1448{1448, 1};
constexpr Field Byte1449{1449, 1};
constexpr Field Byte1450{1450, 1};
constexpr Field Byte1451{1451, 1};
constexpr Field Strs1452 = StringArrayField(1452, 60, 8);
constexpr Field Raw1940{1940, 5};
constexpr Field Word1945{1945, 2};
constexpr Field Str1947 = StringField(1947, 25);
constexpr Field Byte1973{1973, 1};
constexpr Field Word1974{1974, 2};
constexpr Field Word1976{1976, 2};
constexpr Field Raw1978{1978, 2};
constexpr Field Byte1980{1980, 1};
constexpr Field Word1981{1981, 2};
constexpr Field Raw1983{1983, 24};
constexpr Field Byte2007{2007, 1};
constexpr Field Byte2008{2008, 1};
constexpr Field Raw2009{2009, 170};  // 10 entries of 17 bytes
constexpr Field Raw2179{2179, 5};
constexpr Field Str2184 = StringField(2184, 50);
constexpr Field Raw2235{2235, 3};
constexpr Field Byte2238{2238, 1};
constexpr Field Raw2239{2239, 5};
constexpr Field Strs2244 = StringArrayField(2244, 30, 3);
constexpr Field Str2337 = StringField(2337, 30);
constexpr Field Byte2368{2368, 1};
constexpr Field Byte2369{2369, 1};
constexpr Field Byte2370{2370, 1};
constexpr Field Byte2371{2371, 1};
constexpr Field Byte2372{2372, 1};
// Entries keep their size of 8 bytes, so a plain byte copy leaves entry i at i * 8 in both layouts
// and only the end of the array is new.
constexpr Field Raw2373{2373, 400};  // 50 entries of 8 bytes
constexpr Field Raw2773{2773, 50};   // 50 one-byte entries
constexpr Field Strs2823 = StringArrayField(2823, 8, 50);
constexpr Field Strs3273 = StringArrayField(3273, 25, 50);
constexpr Field ConfigSlots{4573, config_slot::kSize * config_slot::kCount};
constexpr Field Word4713{4713, 2};
constexpr Field Word4715{4715, 2};
constexpr Field Str4717 = StringField(4717, 4);
constexpr Field Str4722 = StringField(4722, 8);
constexpr Field Strs4731 = StringArrayField(4731, 80, 3);
constexpr Field Str4974 = StringField(4974, 80);
constexpr Field Str5055 = StringField(5055, 80);
constexpr Field Raw5136{5136, 5};
constexpr Field Word5141{5141, 2};
constexpr Field Byte5143{5143, 1};
constexpr Field Int5144{5144, 4};
constexpr Field Int5148{5148, 4};
// Holds three old fields in a row: Byte4123 at 5152, FiftyAtA39 at 5153 and Raw4125 from 5154 to
// 5157.
constexpr Field Raw5152{5152, 6};
constexpr Field Str5158 = StringField(5158, 80);
constexpr Field Strs5239 = StringArrayField(5239, 30, 5);
constexpr Field Str5394 = StringField(5394, 30);
constexpr Field Byte5425{5425, 1};
constexpr Field Byte5426{5426, 1};
constexpr Field Str5427 = StringField(5427, 60);
constexpr Field Byte5488{5488, 1};
constexpr Field Byte5489{5489, 1};
constexpr Field Byte5490{5490, 1};
constexpr Field Byte5491{5491, 1};
constexpr Field Byte5492{5492, 1};
constexpr Field Str5493 = StringField(5493, 60);
constexpr Field Str5554 = StringField(5554, 60);
// Grows from 20 characters to 128. The length still fits the single length byte, and the field
// ends at 5615 + 129 = 5744.
constexpr Field Str5615 = StringField(5615, 128);
constexpr Field Raw5744{5744, 2};
constexpr Field Raw5746{5746, 6};
constexpr Field Int5752{5752, 4};
// No row writes here; the bytes are zero because ConvertConfigA46 clears the whole record first. A
// field added later has to be cut out of this span, keeping the end at 5756 + 2436 = 8192.
constexpr Field Raw5756{5756, 2436};  // zero
constexpr uint32_t kSize = 8192;
// The counts in Raw2373, Raw2773, Strs2823 and Strs3273 are written out separately and must agree
// with this one: 50 * 8 = 400 bytes, 50, 50 * 9 = 450 and 50 * 26 = 1300.
constexpr uint32_t kArrayEntries = 50;

constexpr Field kFields[] = {
    DataVersion, ConfigValue1, ConfigValue2, RootPath,     DataPath, ConfigPath3, ConfigPath4,
    ThemePath,   Str422,       Str503,       Str584,       Str665,   Str746,      Str827,
    AttachPath,  Str989,       Str1020,      Str1051,      Str1082,  Str1108,     Str1134,
    Word1165,    Str1167,      DefaultTheme, Raw1209,      Str1216,  Byte1247,    Byte1248,
    Str1249,     Raw1270,      Word1273,     Raw1275,      Str1277,  Str1298,     Strs1324,
    Byte1448,    Byte1449,     Byte1450,     Byte1451,     Strs1452, Raw1940,     Word1945,
    Str1947,     Byte1973,     Word1974,     Word1976,     Raw1978,  Byte1980,    Word1981,
    Raw1983,     Byte2007,     Byte2008,     Raw2009,      Raw2179,  Str2184,     Raw2235,
    Byte2238,    Raw2239,      Strs2244,     Str2337,      Byte2368, Byte2369,    Byte2370,
    Byte2371,    Byte2372,     Raw2373,      Raw2773,      Strs2823, Strs3273,    ConfigSlots,
    Word4713,    Word4715,     Str4717,      Str4722,      Strs4731, Str4974,     Str5055,
    Raw5136,     Word5141,     Byte5143,     Int5144,      Int5148,  Raw5152,     Str5158,
    Strs5239,    Str5394,      Byte5425,     Byte5426,     Str5427,  Byte5488,    Byte5489,
    Byte5490,    Byte5491,     Byte5492,     Str5493,      Str5554,  Str5615,     Raw5744,
    Raw5746,     Int5752,      Raw5756};
// Since fields are placed by literal offsets, a change of one size has to be followed through the
// offsets after it.
static_assert(FieldsTile(kFields, kSize));
}  // namespace config_8192

}  // namespace tarpon

#endif  // TARPON_CONVERT_CONFIG_LAYOUT_H_
