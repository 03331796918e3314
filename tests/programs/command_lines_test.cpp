// The command lines of the built programs, as an operator and a script meet them: --help and
// --version on standard output with exit code 0; an unknown option, a missing value and an
// invalid value each with a message of its own on standard error, one line pointing to --help
// and exit code 2; "--" ending the options. One row per case: the program, its arguments, the
// exit code, the stream that carries the output (the other stays empty) and its first line.
// And the README: its examples are what the programs print.
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

// The build directory: TARPON_BINARY_DIR, or two levels above this test program.
std::string BinaryDir() {
  if (const char* dir = std::getenv("TARPON_BINARY_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}

std::string ProgramPath(const std::string& program) {
  return BinaryDir() + (program == "tarpon-sample" ? "/tools/" : "/") + program;
}

enum class Stream { kOut, kErr };

struct OptionCase {
  const char* Program;
  const char* Arguments;  // for the shell; {DIR} is a fresh empty directory, also the working one
  int ExitCode;
  Stream Output;          // where the output goes; the other stream stays empty
  const char* FirstLine;  // {DIR} as in Arguments
  bool PointsToHelp;      // a usage error: the output is the first line and "Try 'PROGRAM --help'."
};

// Rows of the three programs; each program's rows cover help, version, unknown option,
// missing value, invalid value and "--".
const OptionCase kCases[] = {
    {"tarpon-check", "--help", 0, Stream::kOut, "Usage: tarpon-check [--json | --format FORMAT] [--jobs N] [--] [DIR]", false},
    {"tarpon-check", "-h", 0, Stream::kOut, "Usage: tarpon-check [--json | --format FORMAT] [--jobs N] [--] [DIR]", false},
    {"tarpon-check", "--version", 0, Stream::kOut, "tarpon-check 1.12 A48", false},
    {"tarpon-check", "-V", 0, Stream::kOut, "tarpon-check 1.12 A48", false},
    {"tarpon-check", "--bogus", 2, Stream::kErr, "tarpon-check: unknown option --bogus", true},
    {"tarpon-check", "-x {DIR}", 2, Stream::kErr, "tarpon-check: unknown option -x", true},
    {"tarpon-check", "--format", 2, Stream::kErr, "tarpon-check: option --format needs a value", true},
    {"tarpon-check", "--format xml", 2, Stream::kErr, "tarpon-check: invalid value 'xml' for --format: text or json",
     true},
    {"tarpon-check", "--format=", 2, Stream::kErr, "tarpon-check: invalid value '' for --format: text or json", true},
    {"tarpon-check", "--json=yes", 2, Stream::kErr, "tarpon-check: option --json takes no value", true},
    {"tarpon-check", "{DIR} {DIR}", 2, Stream::kErr, "tarpon-check: only one directory can be checked", true},
    {"tarpon-check", "-- --help", 2, Stream::kErr,
     "tarpon-check: --help/tarpon.dat does not exist: give the directory that holds tarpon.dat", false},
    {"tarpon-check", "--fo=xml", 2, Stream::kErr, "tarpon-check: invalid value 'xml' for --format: text or json", true},
    {"tarpon-check", "--j {DIR}", 2, Stream::kErr, "tarpon-check: option --j is ambiguous: it may be --json, --jobs",
     true},
    {"tarpon-check", "-hV", 0, Stream::kOut, "Usage: tarpon-check [--json | --format FORMAT] [--jobs N] [--] [DIR]", false},
    {"tarpon-check", "--vers", 0, Stream::kOut, "tarpon-check 1.12 A48", false},
    {"tarpon-check", "--fo text {DIR}", 2, Stream::kErr,
     "tarpon-check: {DIR}/tarpon.dat does not exist: give the directory that holds tarpon.dat", false},
    {"tarpon-check", "{DIR}", 2, Stream::kErr,
     "tarpon-check: {DIR}/tarpon.dat does not exist: give the directory that holds tarpon.dat", false},

    {"tarpon-update", "--help", 0, Stream::kOut, "Usage: tarpon-update [OPTION]... [PASSWORD]", false},
    {"tarpon-update", "-h", 0, Stream::kOut, "Usage: tarpon-update [OPTION]... [PASSWORD]", false},
    {"tarpon-update", "--version", 0, Stream::kOut, "tarpon-update 1.12 A48", false},
    {"tarpon-update", "-V", 0, Stream::kOut, "tarpon-update 1.12 A48", false},
    {"tarpon-update", "--dry-run --undo", 2, Stream::kErr, "tarpon-update: --dry-run and --undo cannot be given together",
     true},
    {"tarpon-update", "-n --forget-undo", 2, Stream::kErr,
     "tarpon-update: --dry-run and --forget-undo cannot be given together", true},
    {"tarpon-update", "--scratch /tmp", 2, Stream::kErr, "tarpon-update: --scratch goes with --dry-run only", true},
    {"tarpon-update", "-n --scratch", 2, Stream::kErr, "tarpon-update: option --scratch needs a value", true},
    {"tarpon-update", "--jobs", 2, Stream::kErr, "tarpon-update: option --jobs needs a value", true},
    {"tarpon-update", "-j 0", 2, Stream::kErr, "tarpon-update: invalid value '0' for --jobs: a whole number from 1 to 1024",
     true},
    {"tarpon-update", "--force", 2, Stream::kErr, "tarpon-update: --force goes with --undo only", true},
    {"tarpon-update", "-j4 -h", 0, Stream::kOut, "Usage: tarpon-update [OPTION]... [PASSWORD]", false},
    {"tarpon-update", "--jo=0", 2, Stream::kErr,
     "tarpon-update: invalid value '0' for --jobs: a whole number from 1 to 1024", true},
    {"tarpon-update", "--undo --no-undo", 2, Stream::kErr, "tarpon-update: --undo and --no-undo cannot be given together",
     true},
    {"tarpon-update", "--undo extra", 2, Stream::kErr, "tarpon-update: --undo takes no operand, but 'extra' was given",
     true},
    {"tarpon-update", "--undo --forget-undo", 2, Stream::kErr,
     "tarpon-update: --undo and --forget-undo cannot be given together", true},

    {"tarpon-sample", "--help", 0, Stream::kOut, "Usage: tarpon-sample [OPTION]... [--] DIR", false},
    {"tarpon-sample", "-h", 0, Stream::kOut, "Usage: tarpon-sample [OPTION]... [--] DIR", false},
    {"tarpon-sample", "--version", 0, Stream::kOut, "tarpon-sample 1.12 A48", false},
    {"tarpon-sample", "-V", 0, Stream::kOut, "tarpon-sample 1.12 A48", false},
    {"tarpon-sample", "--bogus {DIR}/bbs", 2, Stream::kErr, "tarpon-sample: unknown option --bogus", true},
    {"tarpon-sample", "{DIR}/bbs --users", 2, Stream::kErr, "tarpon-sample: option --users needs a value", true},
    {"tarpon-sample", "{DIR}/bbs --users abc", 2, Stream::kErr,
     "tarpon-sample: invalid value 'abc' for --users: a whole number from 0 to 1000000", true},
    {"tarpon-sample", "{DIR}/bbs --themes=100", 2, Stream::kErr,
     "tarpon-sample: invalid value '100' for --themes: a whole number from 0 to 99", true},
    {"tarpon-sample", "{DIR}/bbs --shared-theme-dirs=1", 2, Stream::kErr,
     "tarpon-sample: option --shared-theme-dirs takes no value", true},
    {"tarpon-sample", "", 2, Stream::kErr, "tarpon-sample: no directory given", true},
    {"tarpon-sample", "{DIR}/bbs --file", 2, Stream::kErr,
     "tarpon-sample: option --file is ambiguous: it may be --file-areas, --files-per-area", true},
    {"tarpon-sample", "{DIR}/bbs --them=x", 2, Stream::kErr,
     "tarpon-sample: invalid value 'x' for --themes: a whole number from 0 to 99", true},
    {"tarpon-sample", "--us=2 --th 1 --message 1 --file-a=1 --files 2 {DIR}/bbs", 0, Stream::kOut,
     "Wrote a 1.10 A11 installation to {DIR}/bbs/: 2 users, 1 message bases, 1 file areas of 2 files, 1 themes",
     false},
    {"tarpon-sample", "{DIR}/a {DIR}/b", 2, Stream::kErr, "tarpon-sample: only one directory can be given", true},
    {"tarpon-sample", "--users 1 --themes 1 -- -bbs", 0, Stream::kOut,
     "Wrote a 1.10 A11 installation to {DIR}/-bbs/: 1 users, 3 message bases, 3 file areas of 5 files, 1 themes",
     false},
};

std::string Replaced(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ProgramOptionsTest, EveryCaseEndsWithItsCodeOnItsStream) {
  for (const OptionCase& c : kCases) {
    TempDir dir;
    std::string root = dir.Path();
    root.pop_back();  // without the trailing "/", as an operator types it
    const std::string args = Replaced(c.Arguments, root);
    const std::string command = "cd '" + root + "' && '" + ProgramPath(c.Program) + "' " + args + " >'" +
                                root + "/.out' 2>'" + root + "/.err'";
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::string out = ReadFileBytes(root + "/.out");
    const std::string err = ReadFileBytes(root + "/.err");
    const std::string& shown = c.Output == Stream::kOut ? out : err;
    const std::string& silent = c.Output == Stream::kOut ? err : out;
    SCOPED_TRACE(std::string(c.Program) + " " + args + "\nstdout:\n" + out + "stderr:\n" + err);
    EXPECT_EQ(code, c.ExitCode);
    EXPECT_EQ(FirstLineOf(shown), Replaced(c.FirstLine, root));
    EXPECT_EQ(shown.back(), '\n');
    EXPECT_EQ(silent, "");
    if (c.PointsToHelp) {
      EXPECT_EQ(shown.substr(shown.find('\n') + 1), "Try '" + std::string(c.Program) + " --help'.\n");
    }
  }
}

// "--" ends the options: "--help" after it is the parameter, and the run in an empty directory
// refuses to start, on standard output as ever and, that being a file, on standard error too.
TEST(ProgramOptionsTest, AfterDoubleDashAnOptionIsTheParameter) {
  TempDir dir;
  const std::string command = "cd '" + dir.Path() + "' && '" + ProgramPath("tarpon-update") + "' -- --help >'" +
                              dir.Path() + ".out' 2>'" + dir.Path() + ".err'";
  const int status = std::system(command.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  const std::string line = "Error opening TARPON.DAT run this in root Tarpon directory\n";
  const std::string out = ReadFileBytes(dir.Path() + ".out");
  EXPECT_EQ(out.substr(out.size() - line.size()), line) << out;
  EXPECT_EQ(ReadFileBytes(dir.Path() + ".err"), "tarpon-update: " + line);
}

// The section of a man page that begins with ".SH title", up to the next section.
std::string ManSection(const std::string& page, const std::string& title) {
  const size_t start = page.find(".SH " + title + "\n");
  if (start == std::string::npos) return "";
  const size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The long options of a help text: the "--name" of every indented line that begins with an
// option ("  -j, --jobs N", "      --undo", "  --").
std::vector<std::string> HelpOptions(const std::string& help) {
  std::vector<std::string> options;
  for (size_t at = 0; at < help.size();) {
    const size_t eol = help.find('\n', at);
    const std::string line = help.substr(at, eol - at);
    at = eol == std::string::npos ? help.size() : eol + 1;
    const size_t first = line.find_first_not_of(' ');
    if (first == 0 || first == std::string::npos || line[first] != '-') continue;
    const size_t start = line.find("--", first);
    options.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return options;
}

// The long options a man page section names: every "\-\-name".
std::vector<std::string> PageOptions(const std::string& section) {
  std::vector<std::string> options;
  for (size_t at = 0; (at = section.find("\\-\\-", at)) != std::string::npos;) {
    size_t end = at + 4;
    while (end < section.size() && (std::isalnum(static_cast<unsigned char>(section[end])) ||
                                    section.compare(end, 2, "\\-") == 0)) {
      end += section[end] == '\\' ? 2 : 1;
    }
    std::string option;
    for (size_t i = at; i < end; ++i) {
      if (section[i] != '\\') option += section[i];
    }
    options.push_back(option);
    at = end;
  }
  return options;
}

bool Holds(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// What --help lists is what the man page lists: every option of the help text is in the page's
// SYNOPSIS and OPTIONS, and every option the OPTIONS section describes is in the help.
TEST(ProgramOptionsTest, ManPagesListEveryOptionOfTheHelp) {
  for (const char* program : {"tarpon-update", "tarpon-check", "tarpon-sample"}) {
    TempDir dir;
    const std::string help = dir / "help";
    ASSERT_EQ(std::system(("'" + ProgramPath(program) + "' --help >'" + help + "'").c_str()), 0);
    const std::vector<std::string> helpOptions = HelpOptions(ReadFileBytes(help));
    const std::string page = ReadFileBytes(std::string(TARPON_SOURCE_DIR) + "/man/" + program + ".1");
    const std::vector<std::string> synopsis = PageOptions(ManSection(page, "SYNOPSIS"));
    const std::string optionsSection = ManSection(page, "OPTIONS");
    std::vector<std::string> described;
    for (size_t at = 0; (at = optionsSection.find("\n.TP\n", at)) != std::string::npos; ++at) {
      const std::string tag = optionsSection.substr(at + 5, optionsSection.find('\n', at + 5) - at - 5);
      for (const std::string& option : PageOptions(tag + " ")) described.push_back(option);
    }
    ASSERT_FALSE(helpOptions.empty()) << program;
    for (const std::string& option : helpOptions) {
      EXPECT_TRUE(Holds(synopsis, option)) << program << ": " << option << " is not in the SYNOPSIS";
      EXPECT_TRUE(Holds(described, option)) << program << ": " << option << " is not in the OPTIONS";
    }
    for (const std::string& option : described) {
      EXPECT_TRUE(Holds(helpOptions, option)) << program << ": " << option << " is not in --help";
    }
  }
}

// Every member of the check's JSON document is described in its man page.
TEST(ProgramOptionsTest, TheCheckManPageNamesEveryJsonMember) {
  TempDir dir;
  const std::string out = dir / "json";
  // An empty directory: the document of a check that could not run, with every member.
  const int status =
      std::system(("'" + ProgramPath("tarpon-check") + "' --json '" + dir.Path() + "' >'" + out + "' 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string json = ReadFileBytes(out);
  const std::string page = ReadFileBytes(std::string(TARPON_SOURCE_DIR) + "/man/tarpon-check.1");
  int depth = 0, members = 0;
  for (size_t at = 0; at < json.size(); ++at) {
    const char c = json[at];
    if (c == '"') {
      const size_t end = json.find('"', at + 1);
      if (depth == 1 && json[end + 1] == ':') {
        const std::string name = json.substr(at + 1, end - at - 1);
        ++members;
        EXPECT_TRUE(page.find(".BR " + name + " ") != std::string::npos || page.find(".B " + name + "\n") != std::string::npos)
            << name << " is not in the man page";
      }
      at = end;
    }
    depth += c == '{' || c == '[' ? 1 : c == '}' || c == ']' ? -1 : 0;
  }
  EXPECT_GT(members, 10) << json;
}

// Runs a shell command; its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The indented example of the README that begins with the line first and ends with the line
// that begins with last, without its indentation.
std::string ReadmeExample(const std::string& first, const std::string& last) {
  const std::string readme = ReadFileBytes(std::string(TARPON_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("\n    " + first + "\n");
  if (start == std::string::npos) return "(no example beginning with " + first + ")";
  const size_t lastLine = readme.find("\n    " + last, start);
  const size_t end = readme.find('\n', lastLine + 1);
  std::string example;
  for (size_t at = start + 1; at < end + 1;) {
    const size_t eol = readme.find('\n', at);
    const std::string line = readme.substr(at, eol - at);
    example += (line.size() >= 4 ? line.substr(4) : "") + "\n";
    at = eol + 1;
  }
  return example;
}

std::string WithPath(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// The figures that depend on the machine: the free space, the time of one key derivation with
// its engine, the workers and the duration that follows from them.
std::string MachineFiguresMasked(std::string text) {
  text = std::regex_replace(text, std::regex(", [0-9]+ free"), ", N free");
  text = std::regex_replace(text, std::regex("[0-9]+\\.[0-9] ms each with the [^ ]+ engine"), "N ms each with the E engine");
  text = std::regex_replace(text, std::regex("on [0-9]+ workers?"), "on W workers");
  return std::regex_replace(text, std::regex("a run should take [^\n]*"), "a run should take T");
}

TEST(ReadmeTest, CheckExampleIsWhatTheCheckPrintsOnAFreshSample) {
  TempDir dir;
  const std::string bbs = dir.Path() + "sbbs";
  ASSERT_NE(Output("'" + ProgramPath("tarpon-sample") + "' " + bbs), "");
  const std::string report = Output("'" + ProgramPath("tarpon-check") + "' " + bbs);
  const size_t tail = report.find("Step 8: ");
  ASSERT_NE(tail, std::string::npos) << report;
  EXPECT_EQ(MachineFiguresMasked(ReadmeExample("Step 8: 1.12 A46 -> 1.12 A47", "tarpon-update --dry-run runs")),
            MachineFiguresMasked(WithPath(report.substr(tail), bbs + "/", "/tmp/sbbs/")));
}

TEST(ReadmeTest, DemoExampleIsWhatTheDemoPrints) {
  TempDir dir;
  const std::string demo = dir.Path() + "demo";
  const std::string wrote =
      Output("'" + ProgramPath("tarpon-sample") + "' " + demo +
             " --seed 1 --users 12 --message-bases 3 --file-areas 3 --files-per-area 5 --themes 2");
  const std::string run = Output("cd " + demo + " && '" + ProgramPath("tarpon-update") + "'");
  const std::string readme = "/home/you/tarpon-update/build/demo/";
  const std::string example = ReadmeExample(
      "Wrote a 1.10 A11 installation to " + readme + ": 12 users, 3 message bases, 3 file areas of 5 files, 2 themes",
      "Undo data: ");
  // The undo data's size depends on the file system's blocks.
  const std::regex size("Undo data: [0-9.]+ MB");
  EXPECT_EQ(std::regex_replace(example, size, "Undo data: N MB"),
            std::regex_replace(WithPath(wrote + run, demo + "/", readme), size, "Undo data: N MB"));
  EXPECT_EQ(example.find("Unable to remove"), std::string::npos);
}

// The options the README names for tarpon-sample are the ones its --help lists.
TEST(ReadmeTest, SampleOptionsAreTheOnesOfTheHelp) {
  const std::string help = Output("'" + ProgramPath("tarpon-sample") + "' --help");
  const std::string readme = ReadFileBytes(std::string(TARPON_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("`tarpon-sample [");
  ASSERT_NE(start, std::string::npos);
  const std::string synopsis = readme.substr(start, readme.find("` writes", start) - start);
  for (const std::string option : {"--seed N", "--users N", "--message-bases N", "--file-areas N",
                                   "--files-per-area N", "--themes N", "--shared-theme-dirs"}) {
    EXPECT_NE(help.find("  " + option + " "), std::string::npos) << option;
    EXPECT_NE(WithPath(synopsis, "\n", " ").find("[" + option + "]"), std::string::npos) << option << "\n" << synopsis;
  }
}

}  // namespace
}  // namespace tarpon::testing
