// The program's real conversions, as the upgrade chain calls them.
#include "driver/upgrade_chain.h"

namespace tarpon {

Conversions RealConversions() {
  Conversions c;
  return c;
}

}  // namespace tarpon
