// tarpon-sample: writes a sample installation at data version "1.10 A11" for trying out and
// measuring the updater. Exit code 0 when written, 1 when writing failed, 2 for a usage error
// or a directory that cannot hold an installation.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "installation/upgrade_steps.h"
#include "platform/platform.h"
#include "support/options.h"
#include "tools/sample_installation.h"

namespace {

using tarpon::sample::SampleOptions;

// Command-line front end that turns arguments into SampleOptions and a directory, then has
// WriteSampleInstallation do the work. Parse feeds each option to Apply and each operand to a
// check that admits one directory; both report trouble as text, where an empty string means
// success. Main acts on the result in a fixed order: usage error, help, version, then writing.
// Nothing is written before the arguments have been accepted.
constexpr const char* kProgram = "tarpon-sample";

// The limits and defaults are typed in by hand, so a change to the kMax constants or to the
// SampleOptions defaults has to be repeated here.
constexpr const char* kUsage =
    "Usage: tarpon-sample [OPTION]... [--] DIR\n"
    "Writes a complete sample installation at data version 1.10 A11 into DIR (created when\n"
    "missing; it must not hold a tarpon.dat yet). The content is reproducible from the seed.\n"
    "DIR must be short enough for the 80-character path fields of the installation.\n"
    "\n"
    "  --seed N             seed of the content (default 1)\n"
    "  --users N            user accounts (default 12, at most 1000000)\n"
    "  --message-bases N    message bases (default 3, at most 9999)\n"
    "  --file-areas N       file areas (default 3, at most 9999)\n"
    "  --files-per-area N   files listed in each file area (default 5, at most 100000)\n"
    "  --themes N           themes (default 2, at most 99)\n"
    "  --shared-theme-dirs  the second theme uses the first theme's scripts directory\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "  --                   end of the options: the next argument is DIR even if it begins with -\n"
    "\n"
    "Long options may be shortened to any prefix that names one option (--us 100), and their\n"
    "values given after '=' (--users=100).\n";

std::string ProgramVersion() { return tarpon::kProgramRelease; }

// An option that takes a number: its largest value and where the value goes.
struct CountOption {
  // Must equal the Long name of an entry in kOptions, since Apply finds the option by that text.
  const char* Name;
  uint64_t Max;
  void (*Store)(SampleOptions& options, uint64_t value);
};

// The narrowing casts lose nothing because Apply checks the value against Max before calling
// Store; a new 32-bit option needs a Max that fits as well.
constexpr CountOption kCountOptions[] = {
    {"--seed", UINT64_MAX / 10 - 1, [](SampleOptions& o, uint64_t v) { o.Seed = v; }},
    {"--users", tarpon::sample::kMaxUsers, [](SampleOptions& o, uint64_t v) { o.Users = static_cast<uint32_t>(v); }},
    {"--message-bases", tarpon::sample::kMaxBases,
     [](SampleOptions& o, uint64_t v) { o.MessageBases = static_cast<uint32_t>(v); }},
    {"--file-areas", tarpon::sample::kMaxBases,
     [](SampleOptions& o, uint64_t v) { o.FileAreas = static_cast<uint32_t>(v); }},
    {"--files-per-area", tarpon::sample::kMaxFilesPerArea,
     [](SampleOptions& o, uint64_t v) { o.FilesPerArea = static_cast<uint32_t>(v); }},
    {"--themes", tarpon::sample::kMaxThemes, [](SampleOptions& o, uint64_t v) { o.Themes = static_cast<uint32_t>(v); }},
};

const CountOption* FindCountOption(std::string_view name) {
  for (const CountOption& option : kCountOptions) {
    if (name == option.Name) return &option;
  }
  return nullptr;
}

// The second field is the short letter, 0 for none, and true marks an option that takes a value. A
// numeric option needs an entry both here and in kCountOptions; without the latter, Apply would
// accept its value and drop it.
constexpr tarpon::OptionRule kOptions[] = {
    {"--seed", 0, true},       {"--users", 0, true},  {"--message-bases", 0, true}, {"--file-areas", 0, true},
    {"--files-per-area", 0, true}, {"--themes", 0, true}, {"--shared-theme-dirs"},      {"--help", 'h'},
    {"--version", 'V'},
};

struct Arguments {
  SampleOptions Options;
  std::string Directory;
  bool Help = false, Version = false;
  std::string Error;  // a usage error; empty when the arguments are valid
};

// Returns an error text, or an empty string when the option was taken. Comparing the rule's long
// name rather than the typed text lets -h and --help reach the same branch.
std::string Apply(const tarpon::OptionRule& rule, const std::string& value, Arguments& args) {
  const std::string_view name = rule.Long;
  if (const CountOption* option = FindCountOption(name)) {
    uint64_t count = 0;
    // Zero is accepted for every count. With a limit of 99, "--themes 100" is answered by "a whole
    // number from 0 to 99".
    if (!tarpon::ParseDecimal(value, 0, option->Max, &count)) {
      return "invalid value '" + value + "' for " + std::string(name) + ": a whole number from 0 to " +
             std::to_string(option->Max);
    }
    option->Store(args.Options, count);
  }
  if (name == "--shared-theme-dirs") args.Options.SharedThemeDirs = true;
  if (name == "--help") args.Help = true;
  if (name == "--version") args.Version = true;
  return "";
}

Arguments Parse(int argc, char** argv) {
  Arguments args;
  args.Error = tarpon::ReadOptions(
      argc, argv, kOptions, [&](const tarpon::OptionRule& option, const std::string& value) {
        return Apply(option, value, args);
      },
      [&](const std::string& operand) {
        // Both returns are spelled as std::string because the lambda's return type is deduced and
        // must agree.
        if (!args.Directory.empty()) return std::string("only one directory can be given");
        args.Directory = operand;
        return std::string();
      });
  // Help and version need no directory. An earlier error is kept, so the user sees the first cause
  // and not a complaint about the directory.
  if (args.Error.empty() && !args.Help && !args.Version && args.Directory.empty()) args.Error = "no directory given";
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  // Tested before Help, so a command line with both --help and a bad option ends with code 2 and
  // not the help text.
  if (!args.Error.empty()) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, args.Error.c_str(), kProgram);
    return 2;
  }
  if (args.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.Version) {
    std::printf("%s %s\n", kProgram, ProgramVersion().c_str());
    return 0;
  }
  const std::unique_ptr<tarpon::Platform> posix = tarpon::NewPosixPlatform();
  const SampleOptions& options = args.Options;
  const tarpon::sample::SampleResult result = tarpon::sample::WriteSampleInstallation(*posix, args.Directory, options);
  switch (result.Status) {
    case tarpon::sample::SampleStatus::kWritten:
      std::printf("Wrote a %s installation to %s: %u users, %u message bases, %u file areas of %u files, %u themes\n",
                  tarpon::sample::kSampleVersion, result.Paths.Root.c_str(), options.Users,
                  options.MessageBases, options.FileAreas, options.FilesPerArea, options.Themes);
      return 0;
    // Shares code 2 with usage errors, since the remedy is likewise a different argument; a failed
    // write gives 1.
    case tarpon::sample::SampleStatus::kUnusableDir:
      std::fprintf(stderr, "%s: %s\n", kProgram, result.Message.c_str());
      return 2;
    case tarpon::sample::SampleStatus::kWriteFailed:
      std::fprintf(stderr, "%s: %s\n", kProgram, result.Message.c_str());
      return 1;
  }
  // Reached only if Status holds none of the listed values, which then counts as a failure.
  return 1;
}
