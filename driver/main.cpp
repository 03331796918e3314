// tarpon-update: converts the data files of an installation to the current revision.
// Run it from the installation root (the directory holding tarpon.dat).
#include "driver/upgrade_chain.h"
#include "support/console.h"

int main(int argc, char** argv) {
  const tarpon::UpgradeChain chain = tarpon::BuildUpgradeChain(tarpon::RealConversions());
  tarpon::Console console;
  return tarpon::RunUpdater(chain, argc, argv, console);
}
