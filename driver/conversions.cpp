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

namespace {

// The configuration procedures rewrite tarpon.dat in the current directory and need only the
// file system and the console of the run.
template <IoStatus (*Update)(Files&, Console&)>
ConversionFn OnConsole() {
  // Update is a template argument, so the lambda captures nothing, and the file system and console
  // are taken from the run only when the step is called.
  return ConversionFn([](const RunContext& run) { return Update(run.Fs(), run.Out()); });
}

// Builds the callable for one step without running it. The switch has no default, which lets a
// compiler that warns about unhandled enumerators point out a conversion added without a case.
ConversionFn RealConversion(Conversion id) {
  switch (id) {
    case Conversion::LastReadPointers: return ConversionFn(UpdateLastReadPointers);
    // Announcing pairs the conversion with a separate announcement function; the file list indexes
    // below are the other step that has one.
    case Conversion::GroupDataA11: return ConversionFn(UpdateGroupDataA11).Announcing(AnnounceGroupData);
    case Conversion::FileListIndexes: return ConversionFn(CreateFileListIndexes).Announcing(AnnounceFileListIndexes);
    case Conversion::ThemeDefinitions: return ConversionFn(ConvertThemeDefinitions);
    case Conversion::ScanSettings: return ConversionFn(UpdateScanSettings);
    case Conversion::ConfigA37: return OnConsole<UpdateConfigA37>();
    case Conversion::UserRecords: return ConversionFn(UpdateUserRecords);
    case Conversion::FileBaseRecords: return ConversionFn(UpdateFileBaseRecords);
    case Conversion::MessageBaseRecords: return ConversionFn(UpdateMessageBaseRecords);
    case Conversion::ServerRecords: return ConversionFn(UpdateServerRecords);
    case Conversion::EventRecords: return ConversionFn(UpdateEventRecords);
    // The lambda gives ConversionFn a callable taking exactly the run context, as for
    // ConfigAndGroupsA44 below.
    case Conversion::UserPasswords: return ConversionFn([](const RunContext& run) { return UpdateUserPasswords(run); });
    case Conversion::ConfigA39: return OnConsole<UpdateConfigA39>();
    case Conversion::MigrateThemes: return ConversionFn(MigrateThemes);
    case Conversion::ConfigAndGroupsA44:
      return ConversionFn([](const RunContext& run) { return UpdateConfigAndGroupsA44(run); });
    case Conversion::ConfigA46: return OnConsole<UpdateConfigA46>();
  }
  // Reached only by a value matching no case, which gets a default-constructed ConversionFn.
  return {};
}

}  // namespace

// Fills the table by walking kConversions, so a new conversion needs its place in that list as
// well as a case above; one missing from the list is never assigned here.
Conversions RealConversions() {
  Conversions c;
  for (Conversion id : kConversions) c[id] = RealConversion(id);
  return c;
}

}  // namespace tarpon
