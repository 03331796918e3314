// User records, users.dat: a flat array of 1536-byte RecUserAccount records, little-endian,
// no header. The layout changed at 1.12 A37: text dates (MM/DD/YY string[8]) became Julian day
// numbers, packed DOS date-times became 32-bit Unix times, two text fields grew, fields moved,
// and the plain-text password gained a 101-byte password block. A string[N] field is a length
// byte and N characters. Fields without a name of their own are named by kind and offset.
#ifndef TARPON_CONVERT_USERS_H_
#define TARPON_CONVERT_USERS_H_

#include <cstdint>

#include "convert/user_layout.h"
#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

// The layout before 1.12 A37.
namespace legacy_user {
constexpr uint32_t kSize = kUserRecordSize;
constexpr Field PermIndex{0, 4};
constexpr Field Bytes4{4, 4};
constexpr Field Text8 = StringField(8, 30);
constexpr Field Text39 = StringField(39, 30);
constexpr Field Password = StringField(70, 15);  // plain text, as entered
constexpr Field Text86 = StringField(86, 30);
constexpr Field Text117 = StringField(117, 25);
constexpr Field Text143 = StringField(143, 9);
constexpr Field Text153 = StringField(153, 15);
constexpr Field Text169 = StringField(169, 15);
constexpr Field Bytes185{185, 4};
constexpr Field Byte189{189, 1};
constexpr Field Text190 = StringField(190, 60);
constexpr Field TextArray251{251, 610};  // 10 x string[60]
constexpr Field Text861 = StringField(861, 30);
constexpr Field Text892 = StringField(892, 20);
constexpr Field Bytes913{913, 4};
constexpr Field Bytes917{917, 4};
constexpr Field Word921{921, 2};
constexpr Field DateText1 = StringField(923, 8);
constexpr Field Byte932{932, 1};
constexpr Field DateText2 = StringField(933, 8);
constexpr Field Text942 = StringField(942, 20);
constexpr Field Text963 = StringField(963, 4);
constexpr Field Bytes968{968, 4};
constexpr Field Text972 = StringField(972, 20);
constexpr Field Text993 = StringField(993, 50);
constexpr Field DosTime1{1044, 4};
constexpr Field DosTime2{1048, 4};
constexpr Field Bytes1052{1052, 4};
constexpr Field Word1056{1056, 2};
constexpr Field Word1058{1058, 2};
constexpr Field Word1060{1060, 2};
constexpr Field Bytes1062{1062, 4};
constexpr Field Bytes1066{1066, 4};
constexpr Field Bytes1070{1070, 4};
constexpr Field Bytes1074{1074, 4};
constexpr Field Bytes1078{1078, 4};
constexpr Field Bytes1082{1082, 4};
constexpr Field Word1086{1086, 2};
constexpr Field Dropped1088{1088, 2};
constexpr Field Word1090{1090, 2};
constexpr Field Dropped1092{1092, 8};
constexpr Field Word1100{1100, 2};
constexpr Field Word1102{1102, 2};
constexpr Field Word1104{1104, 2};
constexpr Field Word1106{1106, 2};
constexpr Field Bytes1108{1108, 20};
constexpr Field Byte1128{1128, 1};
constexpr Field Byte1129{1129, 1};
constexpr Field Byte1130{1130, 1};
constexpr Field Bytes1131{1131, 4};
constexpr Field Byte1135{1135, 1};
constexpr Field Byte1136{1136, 1};
constexpr Field Byte1137{1137, 1};
constexpr Field Byte1138{1138, 1};
constexpr Field Byte1139{1139, 1};
constexpr Field Byte1140{1140, 1};
constexpr Field Byte1141{1141, 1};
constexpr Field Dropped1142{1142, 4};
constexpr Field Byte1146{1146, 1};
constexpr Field Dropped1147{1147, 1};
constexpr Field Byte1148{1148, 1};
constexpr Field Bytes1149{1149, 4};
constexpr Field Dropped1153{1153, 383};

constexpr Field kFields[] = {
    PermIndex,   Bytes4,      Text8,       Text39,      Password,    Text86,      Text117,
    Text143,     Text153,     Text169,     Bytes185,    Byte189,     Text190,     TextArray251,
    Text861,     Text892,     Bytes913,    Bytes917,    Word921,     DateText1,   Byte932,
    DateText2,   Text942,     Text963,     Bytes968,    Text972,     Text993,     DosTime1,
    DosTime2,    Bytes1052,   Word1056,    Word1058,    Word1060,    Bytes1062,   Bytes1066,
    Bytes1070,   Bytes1074,   Bytes1078,   Bytes1082,   Word1086,    Dropped1088, Word1090,
    Dropped1092, Word1100,    Word1102,    Word1104,    Word1106,    Bytes1108,   Byte1128,
    Byte1129,    Byte1130,    Bytes1131,   Byte1135,    Byte1136,    Byte1137,    Byte1138,
    Byte1139,    Byte1140,    Byte1141,    Dropped1142, Byte1146,    Dropped1147, Byte1148,
    Bytes1149,   Dropped1153};
static_assert(FieldsTile(kFields, kSize));
}  // namespace legacy_user

// The password block of the 1.12 layout, offsets within the block. Scheme 0 and 1 hold the
// password characters from offset 1, zero-filled to the end; scheme 2 a derived key.
namespace password_block {
constexpr uint32_t kSize = 101;
constexpr Field Scheme{0, 1};
constexpr Field Text{1, 100};
constexpr Field Iterations{1, 4};  // scheme 2: u32
constexpr Field Salt{5, 32};       // scheme 2
constexpr Field Key{37, 64};       // scheme 2
constexpr Field kTextFields[] = {Scheme, Text};
constexpr Field kKeyFields[] = {Scheme, Iterations, Salt, Key};
static_assert(FieldsTile(kTextFields, kSize));
static_assert(FieldsTile(kKeyFields, kSize));

constexpr uint8_t kSchemeUpperText = 0;  // password text, upper-cased
constexpr uint8_t kSchemeText = 1;       // password text as entered
constexpr uint8_t kSchemeDerivedKey = 2;  // PBKDF2-HMAC-SHA-512 key
}  // namespace password_block

// The layout from 1.12 A37 on.
namespace user_112 {
constexpr uint32_t kSize = kUserRecordSize;
constexpr Field PermIndex{0, 4};
constexpr Field Bytes4{4, 4};
constexpr Field PasswordBlock{8, password_block::kSize};
constexpr Field Text109 = StringField(109, 30);
constexpr Field Text140 = StringField(140, 30);
constexpr Field Text171 = StringField(171, 30);
constexpr Field Text202 = StringField(202, 25);
constexpr Field Text228 = StringField(228, 9);
constexpr Field Text238 = StringField(238, 15);
constexpr Field Text254 = StringField(254, 15);
constexpr Field Bytes270{270, 4};
constexpr Field Byte274{274, 1};
constexpr Field Text275 = StringField(275, 60);
constexpr Field TextArray336{336, 610};  // 10 x string[60]
constexpr Field Text946 = StringField(946, 30);
constexpr Field Text977 = StringField(977, 20);
constexpr Field Bytes998{998, 4};
constexpr Field Bytes1002{1002, 4};
constexpr Field Word1006{1006, 2};
constexpr Field DateDay1{1008, 4};  // Julian day number
constexpr Field Byte1012{1012, 1};
constexpr Field DateDay2{1013, 4};  // Julian day number
constexpr Field Text1017 = StringField(1017, 20);
constexpr Field Text1038 = StringField(1038, 4);
constexpr Field Bytes1043{1043, 4};
constexpr Field Text1047 = StringField(1047, 45);
constexpr Field Text1093 = StringField(1093, 80);
constexpr Field Zero1174{1174, 61};
constexpr Field UnixTime1{1235, 4};
constexpr Field UnixTime2{1239, 4};
constexpr Field Bytes1243{1243, 4};
constexpr Field Word1247{1247, 2};
constexpr Field Word1249{1249, 2};
constexpr Field Word1251{1251, 2};
constexpr Field Bytes1253{1253, 4};
constexpr Field Bytes1257{1257, 4};
constexpr Field Bytes1261{1261, 4};
constexpr Field Bytes1265{1265, 4};
constexpr Field Bytes1269{1269, 4};
constexpr Field Bytes1273{1273, 4};
constexpr Field Word1277{1277, 2};
constexpr Field Word1279{1279, 2};
constexpr Field Word1281{1281, 2};
constexpr Field Word1283{1283, 2};
constexpr Field Word1285{1285, 2};
constexpr Field Word1287{1287, 2};
constexpr Field Bytes1289{1289, 20};
constexpr Field Zero1309{1309, 79};
constexpr Field Byte1388{1388, 1};
constexpr Field Byte1389{1389, 1};
constexpr Field Byte1390{1390, 1};
constexpr Field Bytes1391{1391, 4};
constexpr Field Byte1395{1395, 1};
constexpr Field Byte1396{1396, 1};
constexpr Field Byte1397{1397, 1};
constexpr Field Byte1398{1398, 1};
constexpr Field Byte1399{1399, 1};
constexpr Field Byte1400{1400, 1};
constexpr Field Byte1401{1401, 1};
constexpr Field Byte1402{1402, 1};
constexpr Field Byte1403{1403, 1};
constexpr Field Bytes1404{1404, 4};
constexpr Field Zero1408{1408, 4};
constexpr Field LegacyPassword = StringField(1412, 15);  // plain text until the upgrade
constexpr Field Zero1428{1428, 108};

constexpr Field kFields[] = {
    PermIndex, Bytes4,    PasswordBlock, Text109,   Text140,   Text171,   Text202,
    Text228,   Text238,   Text254,       Bytes270,  Byte274,   Text275,   TextArray336,
    Text946,   Text977,   Bytes998,      Bytes1002, Word1006,  DateDay1,  Byte1012,
    DateDay2,  Text1017,  Text1038,      Bytes1043, Text1047,  Text1093,  Zero1174,
    UnixTime1, UnixTime2, Bytes1243,     Word1247,  Word1249,  Word1251,  Bytes1253,
    Bytes1257, Bytes1261, Bytes1265,     Bytes1269, Bytes1273, Word1277,  Word1279,
    Word1281,  Word1283,  Word1285,      Word1287,  Bytes1289, Zero1309,  Byte1388,
    Byte1389,  Byte1390,  Bytes1391,     Byte1395,  Byte1396,  Byte1397,  Byte1398,
    Byte1399,  Byte1400,  Byte1401,      Byte1402,  Byte1403,  Bytes1404, Zero1408,
    LegacyPassword, Zero1428};
static_assert(FieldsTile(kFields, kSize));
}  // namespace user_112

// Element i (0..9) of the ten string[60] fields, in either layout.
constexpr uint32_t kUserTextArrayCount = 10;
constexpr Field LegacyUserTextElement(uint32_t i) {
  return StringField(legacy_user::TextArray251.Offset + 61 * i, 60);
}
constexpr Field UserTextElement112(uint32_t i) {
  return StringField(user_112::TextArray336.Offset + 61 * i, 60);
}
static_assert(LegacyUserTextElement(kUserTextArrayCount - 1).End() ==
              legacy_user::TextArray251.End());
static_assert(UserTextElement112(kUserTextArrayCount - 1).End() == user_112::TextArray336.End());

// Builds the 1.12 record from a legacy one (kUserRecordSize bytes each; the buffers must not
// overlap). Every byte is written: carried fields are copied (strings as length byte and
// characters, zero after the text), dates and times converted, the password block set to
// scheme 0 with the legacy password's characters unchanged, everything else zero. Always true.
bool ConvertLegacyUserRecord(const uint8_t* legacy, uint8_t* record);

// Converts DataPath + "users.dat" (legacy layout) into DataPath + "users.new" (1.12 layout),
// printing "Updating User records to 1.12 : " and the result. True on success and when there
// is no users.dat ("No database found"); false when users.dat cannot be opened, users.new
// cannot be created, or a read or write fails (users.new is then removed). users.dat is never
// changed.
[[nodiscard]] bool UpdateUserRecords(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_USERS_H_
