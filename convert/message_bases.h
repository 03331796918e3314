// Message base records, mbases.dat: a flat array of RecMessageArea records without a header,
// little-endian, string[N] fields as a length byte and N character bytes.
//
// Legacy layout (before 1.12 A37): 640 bytes. 1.12 layout: 768 bytes. At 1.12 A37 the 16-bit
// LeadWord moved to the front, Name grew from string[40] to string[60], Text4 and Text5 changed
// places, Count grew from 16 to 32 bits, and the packed DOS date-time became a Unix time.
// FileName, Path, ScanDefault1, ScanDefault2 and kSize of the legacy layout are declared in
// base_layouts.h (the early steps read them); the rest of that layout completes them here.
#ifndef TARPON_CONVERT_MESSAGE_BASES_H_
#define TARPON_CONVERT_MESSAGE_BASES_H_

#include <cstdint>

#include "convert/base_layouts.h"
#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

namespace legacy_message_area {
constexpr Field Name = StringField(0, 40);
constexpr Field ShortName = StringField(41, 13);
constexpr Field LongName = StringField(55, 60);
constexpr Field Unused238{238, 1};  // not carried over
constexpr Field Byte1{239, 1};
constexpr Field Byte2{240, 1};
constexpr Field Byte3{241, 1};
constexpr Field Text1 = StringField(242, 30);
constexpr Field Text2 = StringField(273, 30);
constexpr Field Text3 = StringField(304, 30);
constexpr Field Text4 = StringField(335, 30);
constexpr Field Text5 = StringField(366, 30);
constexpr Field Unused397{397, 31};  // not carried over
constexpr Field Option1{428, 1};
constexpr Field Option2{429, 1};
constexpr Field Option3{430, 1};
constexpr Field Option4{431, 1};
constexpr Field Option5{432, 1};
constexpr Field Option6{433, 1};
constexpr Field Text50 = StringField(434, 50);
constexpr Field Count{487, 2};  // widened to 32 bits
constexpr Field Word489{489, 2};
constexpr Field Label1 = StringField(491, 20);
constexpr Field Label2 = StringField(512, 20);
constexpr Field Label3 = StringField(533, 20);
constexpr Field LeadWord{554, 2};
constexpr Field Bytes556{556, 4};
constexpr Field DosTime{560, 4};  // packed DOS date-time
constexpr Field Text40 = StringField(564, 40);
constexpr Field Bytes605{605, 4};
constexpr Field Word609{609, 2};
constexpr Field Unused611{611, 29};  // not carried over
constexpr Field kFields[] = {Name,     ShortName, LongName,  FileName, Path,         Unused238,
                             Byte1,    Byte2,     Byte3,     Text1,    Text2,        Text3,
                             Text4,    Text5,     Unused397, Option1,  Option2,      Option3,
                             Option4,  Option5,   Option6,   Text50,   ScanDefault1, ScanDefault2,
                             Count,    Word489,   Label1,    Label2,   Label3,       LeadWord,
                             Bytes556, DosTime,   Text40,    Bytes605, Word609,      Unused611};
static_assert(FieldsTile(kFields, kSize));
}  // namespace legacy_message_area

namespace message_area_112 {
constexpr uint32_t kSize = 768;
constexpr Field LeadWord{0, 2};
constexpr Field Name = StringField(2, 60);
constexpr Field ShortName = StringField(63, 13);
constexpr Field LongName = StringField(77, 60);
constexpr Field FileName = StringField(138, 40);
constexpr Field Path = StringField(179, 80);
constexpr Field Byte1{260, 1};
constexpr Field Byte2{261, 1};
constexpr Field Byte3{262, 1};
constexpr Field Text1 = StringField(263, 30);
constexpr Field Text2 = StringField(294, 30);
constexpr Field Text3 = StringField(325, 30);
constexpr Field Text5 = StringField(356, 30);
constexpr Field Text4 = StringField(387, 30);
constexpr Field Reserved418{418, 31};
constexpr Field Option1{449, 1};
constexpr Field Option2{450, 1};
constexpr Field Option3{451, 1};
constexpr Field Option4{452, 1};
constexpr Field Option5{453, 1};
constexpr Field Option6{454, 1};
constexpr Field Text50 = StringField(455, 50);
constexpr Field ScanDefault1{506, 1};
constexpr Field ScanDefault2{507, 1};
constexpr Field Count{508, 4};
constexpr Field Word489{512, 2};
constexpr Field Label1 = StringField(514, 20);
constexpr Field Label2 = StringField(535, 20);
constexpr Field Label3 = StringField(556, 20);
constexpr Field Bytes556{577, 4};
constexpr Field UnixTime{581, 4};
constexpr Field Text40 = StringField(585, 40);
constexpr Field Bytes605{626, 4};
constexpr Field Word609{630, 2};
constexpr Field Reserved632{632, 136};
constexpr Field kFields[] = {LeadWord, Name,    ShortName,   LongName, FileName,     Path,
                             Byte1,    Byte2,   Byte3,       Text1,    Text2,        Text3,
                             Text5,    Text4,   Reserved418, Option1,  Option2,      Option3,
                             Option4,  Option5, Option6,     Text50,   ScanDefault1, ScanDefault2,
                             Count,    Word489, Label1,      Label2,   Label3,       Bytes556,
                             UnixTime, Text40,  Bytes605,    Word609,  Reserved632};
static_assert(FieldsTile(kFields, kSize));
}  // namespace message_area_112

// Builds the 1.12 record from a legacy record. current must hold 768 zero bytes; fields the
// 1.12 layout adds stay zero, strings keep their text and nothing after it.
void ConvertMessageArea(const uint8_t* legacy, uint8_t* current);

// Converts DataPath + "mbases.dat" (legacy layout) into DataPath + "mbases.new" (1.12 layout),
// completing the progress line. True when the conversion finished or there was no file; false
// when the old file could not be opened or read, or the new file could not be created or written.
[[nodiscard]] bool UpdateMessageBaseRecords(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_MESSAGE_BASES_H_
