/*
 * Rewrites the 128-byte server records as 384-byte ones in a separate new file, leaving the old
 * file as it is. A table of field pairs moves the carried fields to their new offsets, and the web
 * root, worked out once per run from the root path, is then put into each record. Opening,
 * streaming and reporting are left to ConvertRecordFile.
 */
#include "convert/servers.h"

#include "convert/record_stream.h"
#include "support/strings.h"

namespace tarpon {

std::string ServerWebRoot(std::string_view rootPath) {
  std::string webRoot = ShortCat({rootPath, "webroot", "/"});
  // The suffix takes 8 characters, so a root path of up to 72 fits whole; one of 73 makes 81 and
  // loses the final slash.
  if (webRoot.size() > Capacity(server_entry_112::WebRoot)) {
    webRoot.resize(Capacity(server_entry_112::WebRoot));
  }
  return webRoot;
}

namespace {

namespace from = legacy_server_entry;
namespace to = server_entry_112;

// Pairs go by field, not by position: Word4 moves from offset 84 to 83, Byte3 from 81 to 87. Code
// goes as a string because its capacity differs, 6 against 8. Unused94 has no pair, and WebRoot
// has no legacy source.
constexpr CarriedField kCarried[] = {
    CarryBytes(from::Kind, to::Kind),     CarryString(from::Name, to::Name),
    CarryString(from::Text, to::Text),    CarryBytes(from::Flag, to::Flag),
    CarryBytes(from::Data, to::Data),     CarryString(from::Code, to::Code),
    CarryBytes(from::Word1, to::Word1),   CarryBytes(from::Word2, to::Word2),
    CarryBytes(from::Byte1, to::Byte1),   CarryBytes(from::Byte2, to::Byte2),
    CarryBytes(from::Word3, to::Word3),   CarryBytes(from::Word4, to::Word4),
    CarryBytes(from::Byte6, to::Byte6),   CarryBytes(from::Byte10, to::Byte10),
    CarryBytes(from::Byte3, to::Byte3),   CarryBytes(from::Byte4, to::Byte4),
    CarryBytes(from::Byte5, to::Byte5),   CarryBytes(from::Word5, to::Word5),
    CarryBytes(from::Byte7, to::Byte7),   CarryBytes(from::Byte8, to::Byte8),
    CarryBytes(from::Byte9, to::Byte9),   CarryBytes(from::Byte11, to::Byte11),
};
static_assert(CarriedFieldsFit(kCarried, from::kFields, to::kFields));

}  // namespace

void ConvertServerEntry(const uint8_t* legacy, uint8_t* current, std::string_view webRoot) {
  // Bytes outside the table and WebRoot, such as Reserved177, are not written here and keep the
  // caller's zeros.
  CopyCarriedFields(current, legacy, kCarried);
  PutString(current, to::WebRoot, webRoot);
}

bool UpdateServerRecords(const RunContext& run) {
  RecordFileConversion conversion;
  conversion.Progress = "Updating Server records to 1.12 : ";
  conversion.OldName = "servers.dat";
  conversion.NewName = "servers.new";
  conversion.OldSize = legacy_server_entry::kSize;
  conversion.NewSize = server_entry_112::kSize;
  conversion.MissingText = "File not found";
  conversion.OpenFailText = "UNABLE TO OPEN DATA FILE";
  conversion.CreateFailText = "UNABLE TO CREATE SERVERS.NEW";
  // The capture owns the finished string, so it is built once and stays valid for every record.
  conversion.Convert = [webRoot = ServerWebRoot(run.Paths().RootPath())](const uint8_t* legacy,
                                                             uint8_t* current) {
    ConvertServerEntry(legacy, current, webRoot);
    // No record is refused, so ConvertFailText needs no value.
    return true;
  };
  return ConvertRecordFile(run, conversion);
}

}  // namespace tarpon
