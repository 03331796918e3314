// tarpon-update: converts the data files of an installation to the current revision.
// Run it from the installation root (the directory holding tarpon.dat).
#include "convert/passwords.h"
#include "driver/upgrade_chain.h"
#include "support/hash.h"

int main(int argc, char** argv) {
  tarpon::InitHashRegistry();
  tarpon::UpgradeChain chain = tarpon::BuildUpgradeChain(tarpon::RealConversions());
  chain.SetJobs = tarpon::SetPasswordJobs;
  return tarpon::RunUpdater(chain, argc, argv);
}
