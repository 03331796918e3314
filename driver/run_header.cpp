/*
 * Gives every caller a reference to the same header.
 */
#include "driver/run_header.h"

namespace tarpon {

RecConfigHeader& ConfigHeader() {
  // Constructed on the first call, then kept.
  static RecConfigHeader header;
  return header;
}

}  // namespace tarpon
