/*
 * Turns the 495-byte file base records into 640-byte ones. UpdateFileBaseRecords names the files,
 * sizes and messages, and ConvertRecordFile runs the callback that leads to ConvertFileArea. That
 * copies the fields listed in kCarried and then converts the date, the one value whose form
 * changes.
 */
#include "convert/file_bases.h"

#include "convert/record_stream.h"
#include "support/strings.h"

namespace tarpon {

namespace {

namespace from = legacy_file_area;
namespace to = file_area_112;

constexpr CarriedField CarryText(uint32_t i) {
  // Both arrays share the 31-byte stride and differ only in their start: text 5 moves from 187 +
  // 155 = 342 to 207 + 155 = 362.
  return CarryString(FileAreaText(from::Texts, i), FileAreaText(to::Texts, i));
}
// kCarried spells out CarryText(0) to CarryText(5), so another count would need matching rows
// there.
static_assert(kFileAreaTextCount == 6);

// The packed DOS date-time becomes a Unix time: converted, not carried.
constexpr CarriedField kCarried[] = {
    CarryBytes(from::LeadWord, to::LeadWord),       CarryString(from::Name, to::Name),
    CarryString(from::LongName, to::LongName),      CarryString(from::FileName, to::FileName),
    CarryString(from::Label1, to::Label1),          CarryString(from::Label2, to::Label2),
    CarryText(0),                                   CarryText(1),
    CarryText(2),                                   CarryText(3),
    CarryText(4),                                   CarryText(5),
    CarryString(from::Text80, to::Text80),          CarryBytes(from::ScanDefault, to::ScanDefault),
    CarryBytes(from::Bytes455, to::Bytes455),       CarryBytes(from::Byte463, to::Byte463),
    CarryString(from::Text30, to::Text30),
};
static_assert(CarriedFieldsFit(kCarried, from::kFields, to::kFields));

}  // namespace

void ConvertFileArea(const uint8_t* legacy, uint8_t* current) {
  CopyCarriedFields(current, legacy, kCarried);
  // Reads the four bytes at 459 and writes the result at 510.
  Put32(current, to::UnixTime, DosDateTimeToUnix(Get32(legacy, from::DosTime)));
}

bool UpdateFileBaseRecords(const RunContext& run) {
  RecordFileConversion conversion;
  conversion.Progress = "Updating File Base records to 1.12 : ";
  conversion.OldName = "fbases.dat";
  conversion.NewName = "fbases.new";
  conversion.OldSize = legacy_file_area::kSize;
  conversion.NewSize = file_area_112::kSize;
  conversion.MissingText = "No database found";
  conversion.OpenFailText = "UNABLE TO OPEN FBASES.DAT";
  conversion.CreateFailText = "UNABLE TO CREATE FBASES.NEW";
  conversion.Convert = [](const uint8_t* legacy, uint8_t* current) {
    ConvertFileArea(legacy, current);
    return true;
  };
  return ConvertRecordFile(run, conversion);
}

}  // namespace tarpon
