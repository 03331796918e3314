// The program's real conversions, as the upgrade chain calls them.
#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/message_bases.h"
#include "convert/servers.h"
#include "driver/upgrade_chain.h"

namespace tarpon {

Conversions RealConversions() {
  Conversions c;
  c.UpdateFileBaseRecords = UpdateFileBaseRecords;
  c.UpdateMessageBaseRecords = UpdateMessageBaseRecords;
  c.UpdateServerRecords = UpdateServerRecords;
  c.UpdateEventRecords = UpdateEventRecords;
  return c;
}

}  // namespace tarpon
