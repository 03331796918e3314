/*
 * Converts the message area list from the legacy record layout to the 1.12 one, one record at a
 * time. A compile-time table pairs the fields that keep their meaning, and two further fields are
 * computed because their form changes. The file-level step only fills in a description of the job
 * and hands it to ConvertRecordFile, which calls back into the record conversion.
 */
#include "convert/message_bases.h"

#include "convert/record_stream.h"
#include "support/strings.h"

namespace tarpon {

namespace {

namespace from = legacy_message_area;
namespace to = message_area_112;

// Count widens from 16 to 32 bits and the packed DOS date-time becomes a Unix time: both are
// converted, not carried.
constexpr CarriedField kCarried[] = {
    CarryBytes(from::LeadWord, to::LeadWord),   CarryString(from::Name, to::Name),
    CarryString(from::ShortName, to::ShortName), CarryString(from::LongName, to::LongName),
    CarryString(from::FileName, to::FileName),  CarryString(from::Path, to::Path),
    CarryBytes(from::Byte1, to::Byte1),         CarryBytes(from::Byte2, to::Byte2),
    CarryBytes(from::Byte3, to::Byte3),         CarryString(from::Text1, to::Text1),
    CarryString(from::Text2, to::Text2),        CarryString(from::Text3, to::Text3),
    CarryString(from::Text4, to::Text4),        CarryString(from::Text5, to::Text5),
    CarryBytes(from::Option1, to::Option1),     CarryBytes(from::Option2, to::Option2),
    CarryBytes(from::Option3, to::Option3),     CarryBytes(from::Option4, to::Option4),
    CarryBytes(from::Option5, to::Option5),     CarryBytes(from::Option6, to::Option6),
    CarryString(from::Text50, to::Text50),      CarryBytes(from::ScanDefault1, to::ScanDefault1),
    CarryBytes(from::ScanDefault2, to::ScanDefault2), CarryBytes(from::Word489, to::Word489),
    CarryString(from::Label1, to::Label1),      CarryString(from::Label2, to::Label2),
    CarryString(from::Label3, to::Label3),      CarryBytes(from::Bytes556, to::Bytes556),
    CarryString(from::Text40, to::Text40),      CarryBytes(from::Bytes605, to::Bytes605),
    CarryBytes(from::Word609, to::Word609),
};
// A field pair that does not fit the two layouts stops the build, so a layout change has to be
// matched in the table above.
static_assert(CarriedFieldsFit(kCarried, from::kFields, to::kFields));

}  // namespace

// Writes only the carried fields, Count and UnixTime; what the rest of the new record holds is up
// to the caller's buffer.
void ConvertMessageArea(const uint8_t* legacy, uint8_t* current) {
  CopyCarriedFields(current, legacy, kCarried);
  // A count of 300, stored as 2C 01, becomes 2C 01 00 00.
  Put32(current, to::Count, Get16(legacy, from::Count));
  // Copying the bytes would not do: DOS packs year, month, day and time into bit groups, while
  // Unix time counts seconds.
  Put32(current, to::UnixTime, DosDateTimeToUnix(Get32(legacy, from::DosTime)));
}

bool UpdateMessageBaseRecords(const RunContext& run) {
  RecordFileConversion conversion;
  conversion.Progress = "Updating Message Base records to 1.12 : ";
  conversion.OldName = "mbases.dat";
  conversion.NewName = "mbases.new";
  // Convert receives bare pointers without lengths, so both sizes must be those of the layouts
  // ConvertMessageArea reads and writes.
  conversion.OldSize = legacy_message_area::kSize;
  conversion.NewSize = message_area_112::kSize;
  conversion.MissingText = "No database found";
  conversion.OpenFailText = "UNABLE TO OPEN MBASES.DAT";
  conversion.CreateFailText = "UNABLE TO CREATE MBASES.NEW";
  // The conversion has no failing case, so every record reports success.
  conversion.Convert = [](const uint8_t* legacy, uint8_t* current) {
    ConvertMessageArea(legacy, current);
    return true;
  };
  return ConvertRecordFile(run, conversion);
}

}  // namespace tarpon
