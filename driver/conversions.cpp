// The program's real conversions, as the upgrade chain calls them.
#include "convert/config.h"
#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/message_bases.h"
#include "convert/passwords.h"
#include "convert/scan_settings.h"
#include "convert/servers.h"
#include "convert/users.h"
#include "driver/upgrade_chain.h"
#include "theme/migration.h"
#include "theme/theme_definitions.h"

namespace tarpon {

Conversions RealConversions() {
  Conversions c;
  c.UpdateLastReadPointers = UpdateLastReadPointers;
  c.UpdateGroupDataA11 = UpdateGroupDataA11;
  c.CreateFileListIndexes = CreateFileListIndexes;
  c.ConvertThemeDefinitions = ConvertThemeDefinitions;
  c.UpdateScanSettings = UpdateScanSettings;
  c.UpdateConfigA37 = UpdateConfigA37;
  c.UpdateUserRecords = UpdateUserRecords;
  c.UpdateFileBaseRecords = UpdateFileBaseRecords;
  c.UpdateMessageBaseRecords = UpdateMessageBaseRecords;
  c.UpdateServerRecords = UpdateServerRecords;
  c.UpdateEventRecords = UpdateEventRecords;
  c.UpdateUserPasswords = UpdateUserPasswords;
  c.UpdateConfigA39 = UpdateConfigA39;
  c.MigrateThemes = MigrateThemes;
  c.UpdateConfigAndGroupsA44 = UpdateConfigAndGroupsA44;
  c.UpdateConfigA46 = UpdateConfigA46;
  return c;
}

}  // namespace tarpon
