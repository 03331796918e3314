// Writes a complete sample installation at data version "1.10 A11": every file the upgrade
// chain reads, in its legacy layout, with the content of tools/sample_content.h.
//
//   DIR/tarpon.dat                 5282-byte configuration record, RootPath DIR/, DataPath DIR/data/
//   DIR/data/users.dat             1536-byte legacy user records
//   DIR/data/mbases.dat            640-byte legacy message base records
//   DIR/msgs/NAME/NAME.jlr, .scn   each base's last-read file and old scan file
//   DIR/data/fbases.dat            495-byte legacy file base records
//   DIR/data/NAME.dir, NAME.scn    each area's file list (121-byte records) and old scan file
//   DIR/data/event.dat, servers.dat, groups_g.dat, groups_f.dat
//   DIR/data/theme.dat             768-byte theme records
//   DIR/text|menus|scripts/THEME/  each theme's files; DIR/data/THEME.txt its prompt file
//   DIR/data/prompts.dat           the default prompt set;  DIR/data/default.bak
//
// Files are written in large blocks through the platform seam.
#ifndef TARPON_TOOLS_SAMPLE_INSTALLATION_H_
#define TARPON_TOOLS_SAMPLE_INSTALLATION_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tools/sample_content.h"

namespace tarpon::sample {

// Every path the installation stores in an 80-character path field.
constexpr size_t kPathFieldCapacity = 80;

enum class SampleStatus {
  kWritten,      // the installation is complete
  kUnusableDir,  // refused before anything was written: the message says why
  kWriteFailed,  // a file or directory could not be written; the installation is incomplete
};

struct SampleResult {
  SampleStatus Status = SampleStatus::kWritten;
  std::string Message;  // why it was refused or failed
  SamplePaths Paths;    // the installation's root and data paths
};

// The installation root for dir: dir made absolute (relative to the current directory),
// without repeated or trailing separators, followed by "/".
std::string RootForDirectory(Platform& platform, const std::string& dir);

// The length of the longest path the installation for root would store in a path field.
size_t LongestStoredPath(const SampleOptions& options, const SamplePaths& paths);

// Writes the installation into dir (created when missing). Refuses, without writing anything,
// a dir whose paths would not fit the 80-character path fields and a dir that already holds a
// tarpon.dat.
SampleResult WriteSampleInstallation(Platform& platform, const std::string& dir, const SampleOptions& options);

}  // namespace tarpon::sample

#endif  // TARPON_TOOLS_SAMPLE_INSTALLATION_H_
