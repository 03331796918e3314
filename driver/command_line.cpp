#include "driver/command_line.h"

#include <string_view>

#include "support/options.h"

namespace tarpon {
namespace {

// A whole number from 1 to kMaxJobs, in decimal digits only.
bool ParseJobs(std::string_view text, unsigned* jobs) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value < 1 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

CommandLine UsageError(std::string message) {
  CommandLine line;
  line.What = CommandLine::Action::UsageError;
  line.Error = std::move(message);
  return line;
}

// --undo or --forget-undo: it takes effect unless --help or --version came first. False when
// the other one was given too.
bool SetUndoAction(CommandLine& line, CommandLine::Action action) {
  using Action = CommandLine::Action;
  if (line.What == Action::Run) {
    line.What = action;
    return true;
  }
  return line.What == action || line.What == Action::Help || line.What == Action::Version;
}

// Applies the option argv[i] to line; i moves past a value taken from the next word. False,
// with line a usage error, for an option that cannot be used.
bool ApplyOption(int argc, const char* const* argv, int& i, CommandLine& line) {
  using Action = CommandLine::Action;
  const OptionWord option = SplitOptionWord(argv[i]);
  const std::string& name = option.Name;
  if (name == "--jobs" || name == "-j") {
    std::string value;
    if (!TakeOptionValue(argc, argv, i, option, value)) {
      line = UsageError("option " + option.Word + " needs a value");
      return false;
    }
    if (!ParseJobs(value, &line.Jobs)) {
      line = UsageError("invalid value '" + value + "' for --jobs: a whole number from 1 to 1024");
      return false;
    }
    return true;
  }
  // Every other option is a flag, written without a value.
  const std::string& flag = option.Word;
  if (flag == "--help" || flag == "-h") {
    if (line.What == Action::Run) line.What = Action::Help;
  } else if (flag == "--version" || flag == "-V") {
    if (line.What == Action::Run) line.What = Action::Version;
  } else if (flag == "--undo" || flag == "--forget-undo") {
    if (!SetUndoAction(line, flag == "--undo" ? Action::Undo : Action::ForgetUndo)) {
      line = UsageError("--undo and --forget-undo cannot be given together");
      return false;
    }
  } else if (flag == "--force") {
    line.Force = true;
  } else if (flag == "--no-undo") {
    line.KeepUndo = false;
  } else {
    line = UsageError("unknown option " + flag);
    return false;
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  using Action = CommandLine::Action;
  CommandLine line;
  bool parameterSeen = false;
  const bool read = ReadCommandLine(
      argc, argv, [&](int& i) { return ApplyOption(argc, argv, i, line); },
      [&](const std::string& operand) {
        if (!parameterSeen) line.Parameter = operand;
        parameterSeen = true;
        return true;
      });
  if (!read) return line;
  if (line.Force && line.What != Action::Undo && line.What != Action::Help && line.What != Action::Version) {
    return UsageError("--force goes with --undo only");
  }
  return line;
}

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
         "  -j, --jobs N    derive password keys on N threads (1 to 1024; default: one per processor)\n"
         "  -h, --help      print this help and exit\n"
         "  -V, --version   print the program's version and exit\n"
         "\n"
         "Exit status: 0 when the data files are at 1.12 A47 (or the password upgrade or undo completed),\n"
         "1 when the run stopped short of it or refused to start, 2 on a usage error.\n";
}

}  // namespace tarpon
