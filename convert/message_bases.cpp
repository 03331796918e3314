#include "convert/message_bases.h"

#include "convert/record_stream.h"
#include "support/strings.h"

namespace tarpon {

namespace {

namespace from = legacy_message_area;
namespace to = message_area_112;

void CopyHead(const uint8_t* legacy, uint8_t* current) {
  CopyBytes(current, to::LeadWord, legacy, from::LeadWord);
  CopyString(current, to::Name, legacy, from::Name);
  CopyString(current, to::ShortName, legacy, from::ShortName);
  CopyString(current, to::LongName, legacy, from::LongName);
  CopyString(current, to::FileName, legacy, from::FileName);
  CopyString(current, to::Path, legacy, from::Path);
  CopyBytes(current, to::Byte1, legacy, from::Byte1);
  CopyBytes(current, to::Byte2, legacy, from::Byte2);
  CopyBytes(current, to::Byte3, legacy, from::Byte3);
  CopyString(current, to::Text1, legacy, from::Text1);
  CopyString(current, to::Text2, legacy, from::Text2);
  CopyString(current, to::Text3, legacy, from::Text3);
  CopyString(current, to::Text4, legacy, from::Text4);
  CopyString(current, to::Text5, legacy, from::Text5);
  CopyBytes(current, to::Option1, legacy, from::Option1);
  CopyBytes(current, to::Option2, legacy, from::Option2);
  CopyBytes(current, to::Option3, legacy, from::Option3);
  CopyBytes(current, to::Option4, legacy, from::Option4);
  CopyBytes(current, to::Option5, legacy, from::Option5);
  CopyBytes(current, to::Option6, legacy, from::Option6);
}

void CopyTail(const uint8_t* legacy, uint8_t* current) {
  CopyString(current, to::Text50, legacy, from::Text50);
  CopyBytes(current, to::ScanDefault1, legacy, from::ScanDefault1);
  CopyBytes(current, to::ScanDefault2, legacy, from::ScanDefault2);
  Put32(current, to::Count, Get16(legacy, from::Count));
  CopyBytes(current, to::Word489, legacy, from::Word489);
  CopyString(current, to::Label1, legacy, from::Label1);
  CopyString(current, to::Label2, legacy, from::Label2);
  CopyString(current, to::Label3, legacy, from::Label3);
  CopyBytes(current, to::Bytes556, legacy, from::Bytes556);
  Put32(current, to::UnixTime, DosDateTimeToUnix(Get32(legacy, from::DosTime)));
  CopyString(current, to::Text40, legacy, from::Text40);
  CopyBytes(current, to::Bytes605, legacy, from::Bytes605);
  CopyBytes(current, to::Word609, legacy, from::Word609);
}

}  // namespace

void ConvertMessageArea(const uint8_t* legacy, uint8_t* current) {
  CopyHead(legacy, current);
  CopyTail(legacy, current);
}

bool UpdateMessageBaseRecords() {
  RecordFileConversion conversion;
  conversion.Progress = "Updating Message Base records to 1.12 : ";
  conversion.OldName = "mbases.dat";
  conversion.NewName = "mbases.new";
  conversion.OldSize = legacy_message_area::kSize;
  conversion.NewSize = message_area_112::kSize;
  conversion.MissingText = "No database found";
  conversion.OpenFailText = "UNABLE TO OPEN MBASES.DAT";
  conversion.CreateFailText = "UNABLE TO CREATE MBASES.NEW";
  conversion.Convert = [](const uint8_t* legacy, uint8_t* current) {
    ConvertMessageArea(legacy, current);
    return true;
  };
  return ConvertRecordFile(conversion);
}

}  // namespace tarpon
