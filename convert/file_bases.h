// File base records, fbases.dat: a flat array of RecFileArea records without a header,
// little-endian, string[N] fields as a length byte and N character bytes.
//
// Legacy layout (before 1.12 A37): 495 bytes. 1.12 layout: 640 bytes. At 1.12 A37 Name grew
// from string[40] to string[60] and Text30 from string[30] to string[40], 31 reserved bytes
// followed the six Texts, every field after the first three moved, and the packed DOS date-time
// became a Unix time. FileName, ScanDefault and kSize of the legacy layout are declared in
// base_layouts.h (the early steps read them); the rest of that layout completes them here.
#ifndef TARPON_CONVERT_FILE_BASES_H_
#define TARPON_CONVERT_FILE_BASES_H_

#include <cstdint>

#include "convert/base_layouts.h"
#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

// Both layouts hold an array of six string[30] fields, each 31 bytes.
constexpr uint32_t kFileAreaTextCount = 6;
constexpr uint32_t kFileAreaTextStride = 31;
constexpr uint32_t kFileAreaTextsSize = kFileAreaTextCount * kFileAreaTextStride;

namespace legacy_file_area {
constexpr Field LeadWord{0, 2};
constexpr Field Name = StringField(2, 40);
constexpr Field LongName = StringField(43, 60);
constexpr Field Label1 = StringField(145, 20);
constexpr Field Label2 = StringField(166, 20);
constexpr Field Texts{187, kFileAreaTextsSize};
constexpr Field Text80 = StringField(373, 80);
constexpr Field Bytes455{455, 4};
constexpr Field DosTime{459, 4};  // packed DOS date-time
constexpr Field Byte463{463, 1};
constexpr Field Text30 = StringField(464, 30);
constexpr Field kFields[] = {LeadWord, Name,        LongName, FileName, Label1,  Label2, Texts,
                             Text80,   ScanDefault, Bytes455, DosTime,  Byte463, Text30};
static_assert(FieldsTile(kFields, kSize));
}  // namespace legacy_file_area

namespace file_area_112 {
constexpr uint32_t kSize = 640;
constexpr Field LeadWord{0, 2};
constexpr Field Name = StringField(2, 60);
constexpr Field LongName = StringField(63, 60);
constexpr Field FileName = StringField(124, 40);
constexpr Field Label1 = StringField(165, 20);
constexpr Field Label2 = StringField(186, 20);
constexpr Field Texts{207, kFileAreaTextsSize};
constexpr Field Reserved393{393, 31};
constexpr Field Text80 = StringField(424, 80);
constexpr Field ScanDefault{505, 1};
constexpr Field Bytes455{506, 4};
constexpr Field UnixTime{510, 4};
constexpr Field Byte463{514, 1};
constexpr Field Text30 = StringField(515, 40);
constexpr Field Reserved556{556, 84};
constexpr Field kFields[] = {LeadWord, Name,     LongName,    FileName, Label1,
                             Label2,   Texts,    Reserved393, Text80,   ScanDefault,
                             Bytes455, UnixTime, Byte463,     Text30,   Reserved556};
static_assert(FieldsTile(kFields, kSize));
}  // namespace file_area_112

// Element i (0-based) of the string[30] array that starts at the field texts.
constexpr Field FileAreaText(Field texts, uint32_t i) {
  return StringField(texts.Offset + i * kFileAreaTextStride, kFileAreaTextStride - 1);
}

// Builds the 1.12 record from a legacy record. current must hold 640 zero bytes; fields the
// 1.12 layout adds stay zero, strings keep their text and nothing after it.
void ConvertFileArea(const uint8_t* legacy, uint8_t* current);

// Converts DataPath + "fbases.dat" (legacy layout) into DataPath + "fbases.new" (1.12 layout),
// completing the progress line. True when the conversion finished or there was no file; false
// when the old file could not be opened or read, or the new file could not be created or written.
[[nodiscard]] bool UpdateFileBaseRecords(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_FILE_BASES_H_
