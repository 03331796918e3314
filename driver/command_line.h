// The command line of tarpon-update.
//
//   tarpon-update [--dry-run [--scratch DIR]] [--jobs N] [--no-undo] [PASSWORD]
//   tarpon-update --undo [--force] | --forget-undo
//   tarpon-update --help | --version
//
// Options are taken wherever they stand, in the GNU forms of support/options.h; "--" ends
// them. The first parameter that is not an option is the one the PASSWORD rule looks at; a
// normal run ignores any further one. --undo and --forget-undo take no operand and none of the
// run's options, and exclude each other and --dry-run.
#ifndef TARPON_DRIVER_COMMAND_LINE_H_
#define TARPON_DRIVER_COMMAND_LINE_H_

#include <string>

#include "support/options.h"

namespace tarpon {

constexpr const char* kProgramVersionLine = "tarpon-update 1.12 A48";

struct CommandLine {
  enum class Action { Run, Undo, ForgetUndo, Help, Version, UsageError };
  Action What = Action::Run;
  std::string Parameter;  // the first parameter that is not an option
  unsigned Jobs = 0;      // 0: as many workers as the machine has cores
  bool Force = false;     // --force: an undo goes on over files changed since the run
  bool KeepUndo = true;   // --no-undo: the run keeps no undo data
  bool DryRun = false;    // --dry-run: the run works on a private overlay (driver/dry_run.h)
  std::string Scratch;    // --scratch: where the overlay keeps its changes ("": the default)
  std::string Error;      // UsageError: the message, without the program name
};

// Reads argv (argv[0] is the program name).
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The text --help prints, ending with a line feed.
std::string UsageText();

}  // namespace tarpon

#endif  // TARPON_DRIVER_COMMAND_LINE_H_
