// The 1.12 A37 conversion of users.dat: legacy RecUserAccount records to the 1.12 layout.
#include "convert/users.h"

#include <cstring>
#include <string>

#include "convert/record_stream.h"
#include "support/strings.h"

namespace tarpon {
namespace {

namespace from = legacy_user;
namespace to = user_112;

// The flag is true for exactly the string fields, whose capacity may differ: Text972 grows from 20
// to 45 characters. Text dates, packed times and the ten-string array are left out because
// ConvertLegacyUserRecord handles them itself, and the Dropped fields because the new layout has
// no place for them. Offsets shift with what moved: Text86 lands at 171 since the 101-byte
// password block goes in before it and the 16-byte password moves out, 86 + 101 - 16.
constexpr CarriedField kCarried[] = {
    {from::PermIndex, to::PermIndex, false},   {from::Bytes4, to::Bytes4, false},
    {from::Text8, to::Text109, true},          {from::Text39, to::Text140, true},
    {from::Text86, to::Text171, true},         {from::Text117, to::Text202, true},
    {from::Text143, to::Text228, true},        {from::Text153, to::Text238, true},
    {from::Text169, to::Text254, true},        {from::Bytes185, to::Bytes270, false},
    {from::Byte189, to::Byte274, false},       {from::Text190, to::Text275, true},
    {from::Text861, to::Text946, true},        {from::Text892, to::Text977, true},
    {from::Bytes913, to::Bytes998, false},     {from::Bytes917, to::Bytes1002, false},
    {from::Word921, to::Word1006, false},      {from::Byte932, to::Byte1012, false},
    {from::Text942, to::Text1017, true},       {from::Text963, to::Text1038, true},
    {from::Bytes968, to::Bytes1043, false},    {from::Text972, to::Text1047, true},
    {from::Text993, to::Text1093, true},       {from::Bytes1052, to::Bytes1243, false},
    {from::Word1056, to::Word1247, false},     {from::Word1058, to::Word1249, false},
    {from::Word1060, to::Word1251, false},     {from::Bytes1062, to::Bytes1253, false},
    {from::Bytes1066, to::Bytes1257, false},   {from::Bytes1070, to::Bytes1261, false},
    {from::Bytes1074, to::Bytes1265, false},   {from::Bytes1078, to::Bytes1269, false},
    {from::Bytes1082, to::Bytes1273, false},   {from::Word1086, to::Word1277, false},
    {from::Word1090, to::Word1279, false},     {from::Word1100, to::Word1281, false},
    {from::Word1102, to::Word1283, false},     {from::Word1104, to::Word1285, false},
    {from::Word1106, to::Word1287, false},     {from::Bytes1108, to::Bytes1289, false},
    {from::Byte1128, to::Byte1388, false},     {from::Byte1129, to::Byte1389, false},
    {from::Byte1130, to::Byte1390, false},     {from::Bytes1131, to::Bytes1391, false},
    {from::Byte1135, to::Byte1395, false},     {from::Byte1136, to::Byte1396, false},
    {from::Byte1137, to::Byte1397, false},     {from::Byte1138, to::Byte1398, false},
    {from::Byte1139, to::Byte1399, false},     {from::Byte1140, to::Byte1400, false},
    {from::Byte1141, to::Byte1401, false},     {from::Byte1146, to::Byte1402, false},
    {from::Byte1148, to::Byte1403, false},     {from::Bytes1149, to::Bytes1404, false},
    {from::Password, to::LegacyPassword, true},
};

// Checks the table against both field lists at compile time, so a pair it rejects stops the build
// instead of reaching a user's file.
static_assert(CarriedFieldsFit(kCarried, from::kFields, to::kFields));

// The Julian day number of a valid text date, 0 for an invalid one.
int32_t DayOfDateText(const uint8_t* legacy, Field dateText) {
  const std::string text = GetString(legacy, dateText);
  return IsValidDateText(text) ? DateTextToJulian(text) : 0;
}

// Scheme 0 with the characters exactly as stored: the upgrade of the next step upper-cases
// them when it derives the key.
void WriteTextPasswordBlock(const uint8_t* legacy, uint8_t* record) {
  const std::string password = GetString(legacy, from::Password);
  uint8_t* block = record + to::PasswordBlock.Offset;
  // The block has no length byte, so the zeros after the characters mark where the password ends.
  // The text abc gives scheme byte 0, abc at offsets 1 to 3 and zeros from 4 to 100.
  std::memset(block, 0, password_block::kSize);
  Put8(block, password_block::Scheme, password_block::kSchemeUpperText);
  std::memcpy(block + password_block::Text.Offset, password.data(), password.size());
}

}  // namespace

bool ConvertLegacyUserRecord(const uint8_t* legacy, uint8_t* record) {
  // Clearing must come first: the Zero fields are written by no later step.
  std::memset(record, 0, kUserRecordSize);
  CopyCarriedFields(record, legacy, kCarried);
  // TextArray251 is one 610-byte field, so its strings are copied one at a time. Element 3 goes
  // from 251 + 183 = 434 to 336 + 183 = 519.
  for (uint32_t i = 0; i < kUserTextArrayCount; ++i) {
    CopyString(record, UserTextElement112(i), legacy, LegacyUserTextElement(i));
  }
  PutI32(record, to::DateDay1, DayOfDateText(legacy, from::DateText1));
  PutI32(record, to::DateDay2, DayOfDateText(legacy, from::DateText2));
  Put32(record, to::UnixTime1, DosDateTimeToUnix(Get32(legacy, from::DosTime1)));
  Put32(record, to::UnixTime2, DosDateTimeToUnix(Get32(legacy, from::DosTime2)));
  // kCarried has also copied the password to LegacyPassword, so the new record holds its text in
  // two places.
  WriteTextPasswordBlock(legacy, record);
  return true;
}

bool UpdateUserRecords(const RunContext& run) {
  RecordFileConversion c;
  c.Progress = "Updating User records to 1.12 : ";
  c.OldName = "users.dat";
  c.NewName = "users.new";
  // Both sizes are 1536, so a file's length cannot show which of the two layouts it holds.
  c.OldSize = legacy_user::kSize;
  c.NewSize = user_112::kSize;
  c.MissingText = "No database found";
  c.OpenFailText = "UNABLE TO OPEN USERS.DAT";
  c.CreateFailText = "UNABLE TO CREATE USERS.NEW";
  c.Convert = &ConvertLegacyUserRecord;
  // Holds because ConvertLegacyUserRecord works on just its two buffers, so no record's result
  // depends on another; a converter that remembered earlier records would have to clear this.
  c.Stateless = true;
  c.ConvertFailText = "UNABLE TO CONVERT USERS.DAT";
  return ConvertRecordFile(run, c);
}

}  // namespace tarpon
