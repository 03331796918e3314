#include "convert/servers.h"

#include "convert/record_stream.h"
#include "driver/config_header.h"
#include "support/strings.h"

namespace tarpon {

std::string ServerWebRoot(std::string_view rootPath) {
  std::string webRoot = ShortCat({rootPath, "webroot", "/"});
  if (webRoot.size() > Capacity(server_entry_112::WebRoot)) {
    webRoot.resize(Capacity(server_entry_112::WebRoot));
  }
  return webRoot;
}

void ConvertServerEntry(const uint8_t* legacy, uint8_t* current, std::string_view webRoot) {
  namespace from = legacy_server_entry;
  namespace to = server_entry_112;
  CopyBytes(current, to::Kind, legacy, from::Kind);
  CopyString(current, to::Name, legacy, from::Name);
  CopyString(current, to::Text, legacy, from::Text);
  CopyBytes(current, to::Flag, legacy, from::Flag);
  CopyBytes(current, to::Data, legacy, from::Data);
  CopyString(current, to::Code, legacy, from::Code);
  CopyBytes(current, to::Word1, legacy, from::Word1);
  CopyBytes(current, to::Word2, legacy, from::Word2);
  CopyBytes(current, to::Byte1, legacy, from::Byte1);
  CopyBytes(current, to::Byte2, legacy, from::Byte2);
  CopyBytes(current, to::Word3, legacy, from::Word3);
  CopyBytes(current, to::Word4, legacy, from::Word4);
  CopyBytes(current, to::Byte6, legacy, from::Byte6);
  CopyBytes(current, to::Byte10, legacy, from::Byte10);
  CopyBytes(current, to::Byte3, legacy, from::Byte3);
  CopyBytes(current, to::Byte4, legacy, from::Byte4);
  CopyBytes(current, to::Byte5, legacy, from::Byte5);
  CopyBytes(current, to::Word5, legacy, from::Word5);
  CopyBytes(current, to::Byte7, legacy, from::Byte7);
  CopyBytes(current, to::Byte8, legacy, from::Byte8);
  CopyBytes(current, to::Byte9, legacy, from::Byte9);
  CopyBytes(current, to::Byte11, legacy, from::Byte11);
  PutString(current, to::WebRoot, webRoot);
}

bool UpdateServerRecords() {
  RecordFileConversion conversion;
  conversion.Progress = "Updating Server records to 1.12 : ";
  conversion.OldName = "servers.dat";
  conversion.NewName = "servers.new";
  conversion.OldSize = legacy_server_entry::kSize;
  conversion.NewSize = server_entry_112::kSize;
  conversion.MissingText = "File not found";
  conversion.OpenFailText = "UNABLE TO OPEN DATA FILE";
  conversion.CreateFailText = "UNABLE TO CREATE SERVERS.NEW";
  conversion.Convert = [webRoot = ServerWebRoot(RootPath())](const uint8_t* legacy,
                                                             uint8_t* current) {
    ConvertServerEntry(legacy, current, webRoot);
    return true;
  };
  return ConvertRecordFile(conversion);
}

}  // namespace tarpon
