// The program's real conversions, as the upgrade chain calls them.
#include "convert/config.h"
#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/message_bases.h"
#include "convert/servers.h"
#include "driver/upgrade_chain.h"

namespace tarpon {

Conversions RealConversions() {
  Conversions c;
  c.UpdateConfigA37 = UpdateConfigA37;
  c.UpdateFileBaseRecords = UpdateFileBaseRecords;
  c.UpdateMessageBaseRecords = UpdateMessageBaseRecords;
  c.UpdateServerRecords = UpdateServerRecords;
  c.UpdateEventRecords = UpdateEventRecords;
  c.UpdateConfigA39 = UpdateConfigA39;
  c.UpdateConfigA46 = UpdateConfigA46;
  return c;
}

}  // namespace tarpon
