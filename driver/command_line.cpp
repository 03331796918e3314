/*
 * Turns the argument vector into one CommandLine in stages that share a Requests. ReadOptions
 * passes each option to Apply and each operand to a second callback, and both only record what was
 * asked. Conflict then weighs the recorded options against each other, once all words are read, so
 * their order on the command line does not matter to it. What passes is copied into the result,
 * while an error text from either stage becomes a UsageError.
 */
#include "driver/command_line.h"

#include <string_view>

#include "support/options.h"

namespace tarpon {
namespace {

// What and Error alone are set; the other fields keep their defaults, so nothing half-read reaches
// the caller.
CommandLine UsageError(std::string message) {
  CommandLine line;
  line.What = CommandLine::Action::UsageError;
  line.Error = std::move(message);
  return line;
}

// The true marks an option that takes a value, and the 0 leaves --scratch without a short form.
// Apply compares against these long names literally, so a name changed here alone would still be
// accepted but have no effect.
constexpr OptionRule kOptions[] = {
    {"--jobs", 'j', true}, {"--no-undo"},     {"--undo"},         {"--forget-undo"},
    {"--force"},           {"--dry-run", 'n'}, {"--scratch", 0, true}, {"--help", 'h'}, {"--version", 'V'},
};

// What the words of a command line asked for, before the options are weighed against each other.
struct Requests {
  bool Help = false, Version = false, Undo = false, ForgetUndo = false, Force = false, NoUndo = false;
  // Kept apart from Jobs, because Conflict asks whether the option was given, not which number it
  // carried.
  bool JobsGiven = false;
  bool DryRun = false, ScratchGiven = false;
  std::string Scratch;
  unsigned Jobs = 0;
  // An operand may be the empty string, so an empty Parameter cannot stand for "none given".
  bool ParameterSeen = false;
  std::string Parameter;
};

// Records one option in r and returns the usage error, or "" to accept it. It sees the rule's full
// long name even when a short form was typed. A repeated flag changes nothing, while a repeated
// --scratch replaces the earlier directory.
std::string Apply(const OptionRule& option, const std::string& value, Requests& r) {
  const std::string_view name = option.Long;
  if (name == "--jobs") {
    if (std::string error = ParseJobsValue(value, &r.Jobs); !error.empty()) return error;
    r.JobsGiven = true;
  }
  // The first of --help and --version is the one answered.
  r.Help = r.Help || (name == "--help" && !r.Version);
  // Each test looks at the other flag, so at most one is ever set: after --version --help, Version
  // is true and Help stays false.
  r.Version = r.Version || (name == "--version" && !r.Help);
  r.Undo = r.Undo || name == "--undo";
  r.ForgetUndo = r.ForgetUndo || name == "--forget-undo";
  r.Force = r.Force || name == "--force";
  r.NoUndo = r.NoUndo || name == "--no-undo";
  r.DryRun = r.DryRun || name == "--dry-run";
  if (name == "--scratch") {
    // An empty Scratch means the default directory in CommandLine, so an empty value let through
    // would silently select that default.
    if (value.empty()) return "--scratch needs a directory";
    r.Scratch = value;
    r.ScratchGiven = true;
  }
  return "";
}

// The usage error of options that exclude each other, or "" when they go together.
std::string Conflict(const Requests& r) {
  if (r.Undo && r.ForgetUndo) return "--undo and --forget-undo cannot be given together";
  if (r.Undo && r.NoUndo) return "--undo and --no-undo cannot be given together";
  // Also catches --force with --forget-undo, so the checks further down need not look at Force.
  if (r.Force && !r.Undo) return "--force goes with --undo only";
  if (r.ScratchGiven && !r.DryRun) return "--scratch goes with --dry-run only";
  if (r.DryRun && r.Undo) return "--dry-run and --undo cannot be given together";
  if (r.DryRun && r.ForgetUndo) return "--dry-run and --forget-undo cannot be given together";
  // The two cannot both be set here, since the first check has returned for that pair. For a
  // normal run other is null, and --jobs, --no-undo and an operand are all allowed.
  const char* other = r.Undo ? "--undo" : r.ForgetUndo ? "--forget-undo" : nullptr;
  if (other == nullptr) return "";
  if (r.JobsGiven) return std::string(other) + " and --jobs cannot be given together: --jobs is for a run";
  // Reached with --forget-undo only; --undo with --no-undo has already returned its own message.
  if (r.NoUndo) return std::string(other) + " and --no-undo cannot be given together";
  if (r.ParameterSeen) return std::string(other) + " takes no operand, but '" + r.Parameter + "' was given";
  return "";
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  using Action = CommandLine::Action;
  Requests r;
  const std::string error = ReadOptions(argc, argv, kOptions,
                                        [&](const OptionRule& option, const std::string& value) {
                                          return Apply(option, value, r);
                                        },
                                        [&](const std::string& operand) {
                                          // Only the first operand is kept: with the words "a b",
                                          // Parameter stays "a" and "b" is accepted without an
                                          // error.
                                          if (!r.ParameterSeen) r.Parameter = operand;
                                          r.ParameterSeen = true;
                                          return std::string();
                                        });
  // Comes before the help check, so a malformed option is reported even when --help was also
  // recorded.
  if (!error.empty()) return UsageError(error);
  CommandLine line;
  // Answered before Conflict runs, so --help --undo --no-undo prints the help instead of a usage
  // error.
  if (r.Help || r.Version) {
    line.What = r.Help ? Action::Help : Action::Version;
    return line;
  }
  if (std::string conflict = Conflict(r); !conflict.empty()) return UsageError(conflict);
  // Conflict has refused the pair, so the order of these two tests decides nothing.
  line.What = r.Undo ? Action::Undo : r.ForgetUndo ? Action::ForgetUndo : Action::Run;
  line.Parameter = r.Parameter;
  line.Jobs = r.Jobs;
  line.Force = r.Force;
  line.KeepUndo = !r.NoUndo;
  line.DryRun = r.DryRun;
  line.Scratch = r.Scratch;
  return line;
}

// Written by hand, not derived from kOptions: an option added to the table must be described here
// too.
std::string UsageText() {
  return "Usage: tarpon-update [OPTION]... [PASSWORD]\n"
         "   or: tarpon-update --undo [--force] | --forget-undo\n"
         "Brings the data files of the installation in the current directory up to data file\n"
         "version 1.12 A47. Run it from the installation root, the directory holding tarpon.dat.\n"
         "\n"
         "  PASSWORD        at data file version 1.12 A40 only: run the password upgrade again\n"
         "      --undo      take the last run back: restore the installation as it was before it\n"
         "      --force     with --undo: go on over files changed since that run (their changes are lost)\n"
         "      --forget-undo  remove the undo data of the last run\n"
         "      --no-undo   keep no undo data of this run (its replaced files are freed at once)\n"
         "  -n, --dry-run   run the upgrade on a private copy-on-write view of the installation,\n"
         "                  verify the result, and throw it away: nothing of the installation changes\n"
         "      --scratch DIR  with --dry-run: keep the view's changes in DIR (default: $TMPDIR, else /tmp)\n"
         "  -j, --jobs N    derive password keys on N threads (1 to 1024; default: one per processor)\n"
         "  -h, --help      print this help and exit\n"
         "  -V, --version   print the program's version and exit\n"
         "      --          end of the options: the next argument is PASSWORD even if it begins with -\n"
         "\n"
         "Long options may be shortened to any prefix that names one option (--jo 4), and their\n"
         "values given after '=' (--jobs=4); a short option's value may follow it (-j4).\n"
         "\n"
         "Exit status: 0 when the data files are at 1.12 A47 (or the password upgrade or undo completed),\n"
         "1 when the run stopped short of it or refused to start, 2 on a usage error, 130, 143 or 129\n"
         "when SIGINT (Ctrl-C), SIGTERM or SIGHUP stopped it (the unfinished step undone).\n"
         "A dry run exits with the code of its run.\n";
}

}  // namespace tarpon
