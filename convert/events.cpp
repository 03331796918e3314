#include "convert/events.h"

#include "convert/record_stream.h"

namespace tarpon {

void ConvertEventEntry(const uint8_t* legacy, uint8_t* current, uint32_t index) {
  namespace from = legacy_event_entry;
  namespace to = event_entry_112;
  Put32(current, to::Index, index);
  CopyBytes(current, to::Kind, legacy, from::Kind);
  CopyString(current, to::Name, legacy, from::Name);
  CopyBytes(current, to::Mode, legacy, from::Mode);
  CopyBytes(current, to::Value, legacy, from::Value);
  CopyBytes(current, to::Option1, legacy, from::Option1);
  CopyBytes(current, to::Option2, legacy, from::Option2);
  CopyBytes(current, to::Option3, legacy, from::Option3);
  CopyBytes(current, to::Option4, legacy, from::Option4);
  CopyBytes(current, to::Option5, legacy, from::Option5);
  CopyBytes(current, to::Option6, legacy, from::Option6);
  CopyBytes(current, to::Option7, legacy, from::Option7);
  CopyString(current, to::Text1, legacy, from::Text1);
  CopyString(current, to::Text2, legacy, from::Text2);
  CopyString(current, to::Text3, legacy, from::Text2);
  CopyBytes(current, to::Flag1, legacy, from::Flag1);
  CopyBytes(current, to::Data, legacy, from::Data);
  CopyBytes(current, to::Flag2, legacy, from::Flag2);
}

bool UpdateEventRecords() {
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
    ConvertEventEntry(legacy, current, ++index);
    return true;
  };
  return ConvertRecordFile(conversion);
}

}  // namespace tarpon
