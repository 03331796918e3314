#include "convert/file_bases.h"

#include "convert/record_stream.h"
#include "support/strings.h"

namespace tarpon {

void ConvertFileArea(const uint8_t* legacy, uint8_t* current) {
  namespace from = legacy_file_area;
  namespace to = file_area_112;
  CopyBytes(current, to::LeadWord, legacy, from::LeadWord);
  CopyString(current, to::Name, legacy, from::Name);
  CopyString(current, to::LongName, legacy, from::LongName);
  CopyString(current, to::FileName, legacy, from::FileName);
  CopyString(current, to::Label1, legacy, from::Label1);
  CopyString(current, to::Label2, legacy, from::Label2);
  for (uint32_t i = 0; i < kFileAreaTextCount; ++i) {
    CopyString(current, FileAreaText(to::Texts, i), legacy, FileAreaText(from::Texts, i));
  }
  CopyString(current, to::Text80, legacy, from::Text80);
  CopyBytes(current, to::ScanDefault, legacy, from::ScanDefault);
  CopyBytes(current, to::Bytes455, legacy, from::Bytes455);
  Put32(current, to::UnixTime, DosDateTimeToUnix(Get32(legacy, from::DosTime)));
  CopyBytes(current, to::Byte463, legacy, from::Byte463);
  CopyString(current, to::Text30, legacy, from::Text30);
}

bool UpdateFileBaseRecords() {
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
  return ConvertRecordFile(conversion);
}

}  // namespace tarpon
