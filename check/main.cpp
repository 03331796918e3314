// tarpon-check [DIR] [--json]: reads the installation in DIR (default: the current directory)
// and reports what a run of tarpon-update would do and what would stop or damage it. Never
// writes. Exit code 0: a run would complete cleanly; 1: problems found; 2: bad usage or an
// unreadable tarpon.dat.
#include <string>

#include "check/preflight.h"
#include "driver/upgrade_chain.h"
#include "support/console.h"

#ifndef TARPON_VERSION
#define TARPON_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: tarpon-check [--json] [DIR]\n"
    "Checks the installation in DIR (default: the current directory) before tarpon-update runs:\n"
    "the stored data version, the steps a run takes with the files each reads and writes, and\n"
    "every problem that would stop or damage the run. Nothing is written.\n"
    "\n"
    "  --json     print the report as one JSON document\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 a run would complete cleanly, 1 problems were found,\n"
    "2 bad usage or tarpon.dat missing or unreadable.";

struct Arguments {
  bool Json = false, Help = false, Version = false, Bad = false;
  std::string Directory = ".";
  std::string Error;
};

Arguments Parse(int argc, char** argv) {
  Arguments args;
  bool haveDirectory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      args.Json = true;
    } else if (arg == "--help" || arg == "-h") {
      args.Help = true;
    } else if (arg == "--version") {
      args.Version = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      args.Bad = true;
      args.Error = "unknown option " + arg;
    } else if (haveDirectory) {
      args.Bad = true;
      args.Error = "only one directory can be checked";
    } else {
      args.Directory = arg;
      haveDirectory = true;
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  if (args.Bad) {
    tarpon::PrintLine("tarpon-check: " + args.Error);
    tarpon::PrintLine(kUsage);
    return tarpon::kCheckUnusable;
  }
  if (args.Help) {
    tarpon::PrintLine(kUsage);
    return 0;
  }
  if (args.Version) {
    tarpon::PrintLine(std::string("tarpon-check ") + TARPON_VERSION + " (data revision " + tarpon::LatestVersion +
                      ")");
    return 0;
  }
  tarpon::CheckOptions options;
  options.Directory = args.Directory;
  const tarpon::CheckReport report = tarpon::CheckInstallation(options);
  tarpon::Print(args.Json ? tarpon::ReportJson(report) : tarpon::ReportText(report));
  return report.ExitCode;
}
