#include "driver/command_line.h"

#include <string_view>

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

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool parameterSeen = false, optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!parameterSeen) line.Parameter = std::string(arg);
      parameterSeen = true;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      if (line.What == CommandLine::Action::Run) line.What = CommandLine::Action::Help;
    } else if (arg == "--version" || arg == "-V") {
      if (line.What == CommandLine::Action::Run) line.What = CommandLine::Action::Version;
    } else if (arg == "--undo" || arg == "--forget-undo") {
      const auto action = arg == "--undo" ? CommandLine::Action::Undo : CommandLine::Action::ForgetUndo;
      if (line.What == CommandLine::Action::Run) {
        line.What = action;
      } else if (line.What != action && line.What != CommandLine::Action::Help &&
                 line.What != CommandLine::Action::Version) {
        return UsageError("--undo and --forget-undo cannot be given together");
      }
    } else if (arg == "--force") {
      line.Force = true;
    } else if (arg == "--no-undo") {
      line.KeepUndo = false;
    } else if (arg == "--jobs" || arg == "-j" || arg.rfind("--jobs=", 0) == 0) {
      std::string_view value;
      if (arg.rfind("--jobs=", 0) == 0) {
        value = arg.substr(7);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return UsageError("option " + std::string(arg) + " needs a value");
      }
      if (!ParseJobs(value, &line.Jobs)) {
        return UsageError("invalid value '" + std::string(value) + "' for --jobs: a whole number from 1 to 1024");
      }
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (line.Force && line.What != CommandLine::Action::Undo && line.What != CommandLine::Action::Help &&
      line.What != CommandLine::Action::Version) {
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
