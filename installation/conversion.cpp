/*
 * Gives each conversion two texts, a fixed name that scripts can match and a phrase for people to
 * read. Both functions keep no state and return string literals, so a result stays valid for the
 * whole run and is never freed.
 */
#include "installation/conversion.h"

namespace tarpon {

// The name can't be built from the identifier by a rule: FileListIndexes gives
// "CreateFileListIndexes", ThemeDefinitions gives "ConvertThemeDefinitions", and MigrateThemes
// stays as it is. Scripts may compare these texts, so changing one breaks them.
const char* ConversionName(Conversion conversion) {
  switch (conversion) {
    case Conversion::LastReadPointers: return "UpdateLastReadPointers";
    case Conversion::GroupDataA11: return "UpdateGroupDataA11";
    case Conversion::FileListIndexes: return "CreateFileListIndexes";
    case Conversion::ThemeDefinitions: return "ConvertThemeDefinitions";
    case Conversion::ScanSettings: return "UpdateScanSettings";
    case Conversion::ConfigA37: return "UpdateConfigA37";
    case Conversion::UserRecords: return "UpdateUserRecords";
    case Conversion::FileBaseRecords: return "UpdateFileBaseRecords";
    case Conversion::MessageBaseRecords: return "UpdateMessageBaseRecords";
    case Conversion::ServerRecords: return "UpdateServerRecords";
    case Conversion::EventRecords: return "UpdateEventRecords";
    case Conversion::UserPasswords: return "UpdateUserPasswords";
    case Conversion::ConfigA39: return "UpdateConfigA39";
    case Conversion::MigrateThemes: return "MigrateThemes";
    case Conversion::ConfigAndGroupsA44: return "UpdateConfigAndGroupsA44";
    case Conversion::ConfigA46: return "UpdateConfigA46";
  }
  // Reached just for a value that is no enumerator, such as an integer cast from outside the
  // range. Without it the function would run off its end, which is undefined behaviour.
  return "?";
}

// Titles are not unique: ConfigA37 and ConfigA39 both give "system configuration". Use
// ConversionName, whose results all differ, wherever one conversion must be told from another.
const char* ConversionTitle(Conversion conversion) {
  switch (conversion) {
    case Conversion::LastReadPointers: return "last-read pointers";
    case Conversion::GroupDataA11: return "group files";
    case Conversion::FileListIndexes: return "file list indexes";
    case Conversion::ThemeDefinitions: return "theme definitions";
    case Conversion::ScanSettings: return "message and file scan settings";
    case Conversion::ConfigA37: return "system configuration";
    case Conversion::UserRecords: return "user records";
    case Conversion::FileBaseRecords: return "file base records";
    case Conversion::MessageBaseRecords: return "message base records";
    case Conversion::ServerRecords: return "server records";
    case Conversion::EventRecords: return "event records";
    case Conversion::UserPasswords: return "password upgrade";
    case Conversion::ConfigA39: return "system configuration";
    case Conversion::MigrateThemes: return "theme migration";
    case Conversion::ConfigAndGroupsA44: return "system configuration and group files";
    case Conversion::ConfigA46: return "system configuration in its 8192-byte layout";
  }
  return "?";
}

}  // namespace tarpon
