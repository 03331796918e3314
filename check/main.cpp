// tarpon-check [--json | --format FORMAT] [--jobs N] [--] [DIR]: reads the installation in DIR (default:
// the current directory) and reports what a run of tarpon-update would do and what would stop
// or damage it. Never writes. Exit code 0: a run would complete cleanly; 1: problems found;
// 2: bad usage or an unreadable tarpon.dat.
//
// The report goes to standard output. Usage errors and a tarpon.dat that cannot be read go to
// standard error as "tarpon-check: message"; usage errors add one line pointing to --help.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "installation/upgrade_steps.h"
#include "platform/platform.h"
#include "preflight/preflight.h"
#include "support/options.h"

namespace {

constexpr const char* kProgram = "tarpon-check";

constexpr const char* kUsage =
    "Usage: tarpon-check [--json | --format FORMAT] [--jobs N] [--] [DIR]\n"
    "Checks the installation in DIR (default: the current directory) before tarpon-update runs:\n"
    "the stored data version, the steps a run takes with the files each reads and writes, an\n"
    "estimate of the run's duration, and every problem that would stop or damage the run; and it\n"
    "verifies every data file against its layout at the stored version, so after a run it proves\n"
    "the result. Nothing is written.\n"
    "\n"
    "  --format FORMAT  text (the default) or json\n"
    "  --json           the same as --format json: the report as one JSON document\n"
    "  -j, --jobs N     the run's password workers to estimate with (1 to 1024; default: one per\n"
    "                   processor, as tarpon-update takes them)\n"
    "  -h, --help       print this help and exit\n"
    "  -V, --version    print the version and exit\n"
    "  --               end of the options: the next argument is DIR even if it begins with -\n"
    "\n"
    "Long options may be shortened to any prefix that names one option (--fo json), and their\n"
    "values given after '=' (--format=json).\n"
    "\n"
    "Exit status: 0 a run would complete cleanly, 1 problems were found,\n"
    "2 bad usage or tarpon.dat missing or unreadable.\n";

std::string ProgramVersion() { return tarpon::kProgramRelease; }

struct Arguments {
  bool Json = false, Help = false, Version = false;
  unsigned Jobs = 0;
  std::string Directory = ".";
  std::string Error;  // a usage error; empty when the arguments are valid
};

// Sets args.Json from a --format value; false for a value that names no format.
bool SetFormat(Arguments& args, const std::string& value) {
  if (value != "text" && value != "json") return false;
  args.Json = value == "json";
  return true;
}

constexpr tarpon::OptionRule kOptions[] = {
    {"--format", 0, true}, {"--json"}, {"--jobs", 'j', true}, {"--help", 'h'}, {"--version", 'V'},
};

std::string Apply(const tarpon::OptionRule& option, const std::string& value, Arguments& args) {
  const std::string_view name = option.Long;
  if (name == "--format" && !SetFormat(args, value)) return "invalid value '" + value + "' for --format: text or json";
  if (name == "--jobs") return tarpon::ParseJobsValue(value, &args.Jobs);
  if (name == "--json") args.Json = true;
  if (name == "--help") args.Help = true;
  if (name == "--version") args.Version = true;
  return "";
}

Arguments Parse(int argc, char** argv) {
  Arguments args;
  bool haveDirectory = false;
  args.Error = tarpon::ReadOptions(
      argc, argv, kOptions, [&](const tarpon::OptionRule& option, const std::string& value) {
        return Apply(option, value, args);
      },
      [&](const std::string& operand) {
        if (haveDirectory) return std::string("only one directory can be checked");
        args.Directory = operand;
        haveDirectory = true;
        return std::string();
      });
  return args;
}

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  if (!args.Error.empty()) {
    Write(stderr, std::string(kProgram) + ": " + args.Error + "\nTry '" + kProgram + " --help'.\n");
    return tarpon::kCheckUnusable;
  }
  if (args.Help) {
    Write(stdout, kUsage);
    return 0;
  }
  if (args.Version) {
    Write(stdout, std::string(kProgram) + " " + ProgramVersion() + "\n");
    return 0;
  }
  const std::unique_ptr<tarpon::Platform> posix = tarpon::NewPosixPlatform();
  tarpon::CheckOptions options;
  options.Directory = args.Directory;
  options.Jobs = args.Jobs;
  const tarpon::CheckReport report = tarpon::CheckInstallation(*posix, options);
  if (!report.Error.empty()) {
    // Nothing to report but the reason; the JSON document still carries it for scripts.
    Write(stderr, std::string(kProgram) + ": " + report.Error + "\n");
    if (args.Json) Write(stdout, tarpon::ReportJson(report));
    return report.ExitCode;
  }
  Write(stdout, args.Json ? tarpon::ReportJson(report) : tarpon::ReportText(report));
  return report.ExitCode;
}
