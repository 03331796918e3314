// tarpon-sample: writes a sample installation at data version "1.10 A11" for trying out and
// measuring the updater. Exit code 0 when written, 1 when writing failed, 2 for a usage error
// or a directory that cannot hold an installation.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sample_installation.h"

namespace {

using tarpon::sample::SampleOptions;

constexpr const char* kUsage =
    "usage: tarpon-sample DIR [--seed N] [--users N] [--message-bases N] [--file-areas N]\n"
    "                         [--files-per-area N] [--themes N]\n"
    "\n"
    "Writes a complete sample installation at data version 1.10 A11 into DIR (created when\n"
    "missing; it must not hold a tarpon.dat yet). The content is reproducible from the seed.\n"
    "DIR must be short enough for the 80-character path fields of the installation.\n"
    "\n"
    "  --seed N            seed of the content (default 1)\n"
    "  --users N           user accounts (default 12, at most 1000000)\n"
    "  --message-bases N   message bases (default 3, at most 9999)\n"
    "  --file-areas N      file areas (default 3, at most 9999)\n"
    "  --files-per-area N  files listed in each file area (default 5, at most 100000)\n"
    "  --themes N          themes (default 2, at most 99)\n";

// Reads a decimal number of at most max; false for anything else.
bool ParseCount(const char* text, uint64_t max, uint64_t& value) {
  if (*text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > max) return false;
  }
  value = v;
  return true;
}

struct OptionLimit {
  const char* Name;
  uint64_t Max;
};

// Stores the value of one option; false when the option or its value is not valid.
bool SetOption(SampleOptions& options, const std::string& name, const char* text) {
  const OptionLimit limits[] = {{"--seed", UINT64_MAX / 10 - 1},
                              {"--users", tarpon::sample::kMaxUsers},
                              {"--message-bases", tarpon::sample::kMaxBases},
                              {"--file-areas", tarpon::sample::kMaxBases},
                              {"--files-per-area", tarpon::sample::kMaxFilesPerArea},
                              {"--themes", tarpon::sample::kMaxThemes}};
  for (const OptionLimit& limit : limits) {
    if (name != limit.Name) continue;
    uint64_t v = 0;
    if (!ParseCount(text, limit.Max, v)) return false;
    if (name == "--seed") options.Seed = v;
    if (name == "--users") options.Users = static_cast<uint32_t>(v);
    if (name == "--message-bases") options.MessageBases = static_cast<uint32_t>(v);
    if (name == "--file-areas") options.FileAreas = static_cast<uint32_t>(v);
    if (name == "--files-per-area") options.FilesPerArea = static_cast<uint32_t>(v);
    if (name == "--themes") options.Themes = static_cast<uint32_t>(v);
    return true;
  }
  return false;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "tarpon-sample: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SampleOptions options;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return UsageError(arg + " needs a value");
      if (!SetOption(options, arg, argv[i + 1])) return UsageError("invalid option " + arg + " " + argv[i + 1]);
      ++i;
    } else if (dir.empty()) {
      dir = arg;
    } else {
      return UsageError("only one directory can be given");
    }
  }
  if (dir.empty()) return UsageError("no directory given");

  const tarpon::sample::SampleResult result = tarpon::sample::WriteSampleInstallation(dir, options);
  switch (result.Status) {
    case tarpon::sample::SampleStatus::kWritten:
      std::printf("Wrote a %s installation to %s: %u users, %u message bases, %u file areas of %u files, %u themes\n",
                  tarpon::sample::kSampleVersion, result.Paths.Root.c_str(), options.Users,
                  options.MessageBases, options.FileAreas, options.FilesPerArea, options.Themes);
      return 0;
    case tarpon::sample::SampleStatus::kUnusableDir:
      std::fprintf(stderr, "tarpon-sample: %s\n", result.Message.c_str());
      return 2;
    case tarpon::sample::SampleStatus::kWriteFailed:
      std::fprintf(stderr, "tarpon-sample: %s\n", result.Message.c_str());
      return 1;
  }
  return 1;
}
