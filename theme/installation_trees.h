// The trees a run of tarpon-update writes in, as a run started by root walks them before it
// reads anything (installation/installation_owner.h): the root, the data directory, the
// program's own journal, trash and undo directories, the directory of every message base and
// file area file, the old directories and prompt files of every theme, and the themes tree.
// tarpon.dat, mbases.dat, fbases.dat and theme.dat name the rest, so each of them is judged
// before its records are read. The same walk serves --undo and --forget-undo, which write
// where the run wrote, and the pre-flight, which predicts what a run will decide.
#ifndef TARPON_THEME_INSTALLATION_TREES_H_
#define TARPON_THEME_INSTALLATION_TREES_H_

#include <string>

#include "installation/installation_owner.h"

namespace tarpon {

// Walks the installation whose root is dir ("." for the current directory), whose relative
// paths are taken from dir as the program takes them from its current directory.
OwnerWalk WalkInstallationTrees(Platform& platform, const std::string& dir);

}  // namespace tarpon

#endif  // TARPON_THEME_INSTALLATION_TREES_H_
