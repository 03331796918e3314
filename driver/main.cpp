// tarpon-update: converts the data files of an installation to the current revision.
// Run it from the installation root (the directory holding tarpon.dat).
#include <memory>

#include "driver/upgrade_chain.h"
#include "platform/platform.h"
#include "support/console.h"

int main(int argc, char** argv) {
  const std::unique_ptr<tarpon::Platform> posix = tarpon::NewPosixPlatform();
  const tarpon::UpgradeChain chain = tarpon::BuildUpgradeChain(tarpon::RealConversions());
  tarpon::Console console(*posix);
  return tarpon::RunUpdater(*posix, chain, argc, argv, console);
}
