/*
 * Turns the 412-byte event records into 640-byte ones and numbers them. UpdateEventRecords
 * describes the two files and hands ConvertRecordFile a callback, which passes a legacy record and
 * its number to ConvertEventEntry. There the kCarried table moves the fields to their new offsets.
 */
#include "convert/events.h"

#include "convert/record_stream.h"

namespace tarpon {

namespace {

namespace from = legacy_event_entry;
namespace to = event_entry_112;

// Text3 is new at 1.12 and starts as a copy of Text2.
constexpr CarriedField kCarried[] = {
    CarryBytes(from::Kind, to::Kind),         CarryString(from::Name, to::Name),
    CarryBytes(from::Mode, to::Mode),         CarryBytes(from::Value, to::Value),
    CarryBytes(from::Option1, to::Option1),   CarryBytes(from::Option2, to::Option2),
    CarryBytes(from::Option3, to::Option3),   CarryBytes(from::Option4, to::Option4),
    CarryBytes(from::Option5, to::Option5),   CarryBytes(from::Option6, to::Option6),
    CarryBytes(from::Option7, to::Option7),   CarryString(from::Text1, to::Text1),
    CarryString(from::Text2, to::Text2),      CarryString(from::Text2, to::Text3),
    CarryBytes(from::Flag1, to::Flag1),       CarryBytes(from::Data, to::Data),
    CarryBytes(from::Flag2, to::Flag2),
};
static_assert(CarriedFieldsFit(kCarried, from::kFields, to::kFields));

}  // namespace

void ConvertEventEntry(const uint8_t* legacy, uint8_t* current, uint32_t index) {
  // Index has no legacy source, so it is written here and not through kCarried.
  Put32(current, to::Index, index);
  // Reserved fields are not written, which is why current must arrive zeroed.
  CopyCarriedFields(current, legacy, kCarried);
}

bool UpdateEventRecords(const RunContext& run) {
  RecordFileConversion conversion;
  conversion.Progress = "Updating Event records to 1.12 : ";
  conversion.OldName = "event.dat";
  conversion.NewName = "event.new";
  conversion.OldSize = legacy_event_entry::kSize;
  conversion.NewSize = event_entry_112::kSize;
  conversion.MissingText = "File not found";
  conversion.OpenFailText = "UNABLE TO OPEN DATA FILE";
  conversion.CreateFailText = "UNABLE TO CREATE EVENT.NEW";
  // The counter lives in this run's lambda, so every run numbers its records from 1.
  conversion.Convert = [index = uint32_t{0}](const uint8_t* legacy, uint8_t* current) mutable {
    // The increment comes first, so the first record gets 1, not 0. The count follows the calls,
    // so records must arrive in file order.
    ConvertEventEntry(legacy, current, ++index);
    return true;
  };
  return ConvertRecordFile(run, conversion);
}

}  // namespace tarpon
