// The configuration header of the run, which the driver loads once, keeps for the whole run and
// alone changes (by stamping).
#ifndef TARPON_DRIVER_RUN_HEADER_H_
#define TARPON_DRIVER_RUN_HEADER_H_

#include <string>

#include "installation/config_header.h"
#include "installation/installation.h"

namespace tarpon {

// The header of the run, owned by the driver.
RecConfigHeader& ConfigHeader();

// The installation the run's header names, handed to every conversion.
inline Installation RunInstallation() { return Installation(ConfigHeader()); }

// Shorthands for the driver's own file swaps.
inline std::string DataPath() { return ConfigHeader().DataPath(); }
inline std::string RootPath() { return ConfigHeader().RootPath(); }

}  // namespace tarpon

#endif  // TARPON_DRIVER_RUN_HEADER_H_
