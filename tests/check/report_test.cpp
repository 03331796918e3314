// The text and JSON reports, and the tarpon-check program. The JSON is parsed by Python's json
// module, an independent parser; the tests that need it are skipped when python3 is absent.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "preflight/preflight.h"
#include "tests/check/installation_fixture.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

struct CommandResult {
  // -1 is no exit status a program can return, those being 0 to 255, so it marks a command that
  // was not started or did not exit normally.
  int ExitCode = -1;
  std::string Output;
};

// Runs the command through the shell and returns once it has closed its output and ended. Only
// standard output is captured; a caller that wants the error output as well adds 2>&1 to the
// command.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
  const int status = pclose(pipe);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Without python3 the shell's complaint goes to /dev/null and the output stays empty, so the
// comparison fails and the tests skip.
bool HavePython() { return RunCommand("python3 -c 'print(1)' 2>/dev/null").Output == "1\n"; }

// Single quotes keep the shell from splitting the text at spaces or expanding it. The text must
// hold no single quote itself, as that would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Reads the JSON document in path and prints the facts the tests compare, one per line.
constexpr const char* kFactsScript = R"PY(
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
print("version", doc["dataVersion"], "->", doc["latestVersion"])
print("steps", " ".join(str(s["number"]) + ":" + s["from"] + ">" + s["to"] for s in doc["steps"]))
for s in doc["steps"]:
    for c in s["conversions"]:
        for f in c["files"]:
            print("file", s["number"], c["name"], c["title"], f["access"], f["name"], f["files"],
                  f["present"], f["toBeWritten"], f["bytes"], f["recordSize"], f["records"],
                  f["trailingBytes"], f["predicted"], f["directories"])
for p in doc["problems"]:
    print("problem", p["kind"], p["step"], p["path"], p["text"])
for n in doc["space"]:
    print("space", n["path"], n["needed"], n["free"])
e = doc["estimate"]
print("estimate", e["legacyPasswords"], e["nanosecondsPerDerivation"], e["bytesToWrite"], e["slowWriteRate"],
      e["fastWriteRate"], e["lowMilliseconds"], e["highMilliseconds"])
print("notes", len(doc["notes"]))
print("summary", doc["summary"])
print("exit", doc["exitCode"])
)PY";

// The same facts, from the report itself.
std::string ExpectedFacts(const CheckReport& r) {
  // Python prints its booleans capitalised, so the JSON values true and false come back as True
  // and False.
  auto b = [](bool v) { return std::string(v ? "True" : "False"); };
  std::string out = "version " + r.DataVersion + " -> " + r.LatestVersion + "\nsteps";
  std::string steps;
  for (const CheckedStep& s : r.Steps) steps += " " + std::to_string(s.Number) + ":" + s.From + ">" + s.To;
  // Python's print puts a space after "steps" even when the joined list is empty, so a report
  // without steps must give "steps " here. Otherwise each step has brought its own leading space,
  // as in "steps 1:1.10 A11>1.12 A3".
  out += (steps.empty() ? " " : steps) + "\n";
  for (const CheckedStep& s : r.Steps) {
    for (const CheckedConversion& c : s.Conversions) {
      for (const CheckedFile& f : c.Files) {
        // The fields must come in the order of the print call in kFactsScript, one space apart; a
        // field added to one side has to be added to the other.
        out += "file " + std::to_string(s.Number) + " " + c.Name + " " + c.Title + " " + FileAccessWord(f.Access) + " " + f.Name +
               " " + std::to_string(f.Files) + " " + std::to_string(f.Present) + " " + std::to_string(f.ToWrite) +
               " " + std::to_string(f.Bytes) + " " +
               std::to_string(f.RecordSize) + " " + std::to_string(f.Records) + " " +
               std::to_string(f.TrailingBytes) + " " + b(f.Predicted) + " " + b(f.Directories) + "\n";
      }
    }
  }
  for (const CheckProblem& p : r.Problems) {
    out += "problem " + p.Kind + " " + std::to_string(p.Step) + " " + p.Path + " " + p.Text + "\n";
  }
  for (const SpaceNeed& n : r.Space) {
    out += "space " + n.Path + " " + std::to_string(n.Needed) + " " + std::to_string(n.Free) + "\n";
  }
  const DurationEstimate& e = r.Estimate;
  out += "estimate " + std::to_string(e.LegacyPasswords) + " " + std::to_string(e.NanosecondsPerDerivation) + " " +
         std::to_string(e.BytesToWrite) + " " + std::to_string(e.SlowWriteRate) + " " +
         std::to_string(e.FastWriteRate) + " " + std::to_string(e.LowMilliseconds) + " " +
         std::to_string(e.HighMilliseconds) + "\n";
  out += "notes " + std::to_string(r.Notes.size()) + "\nsummary " + r.Summary + "\nexit " +
         std::to_string(r.ExitCode) + "\n";
  return out;
}

// Python's error output is not captured, so JSON it cannot parse gives an empty string, which
// cannot equal ExpectedFacts, as that begins with "version".
std::string ParsedFacts(const std::string& json) {
  TempDir dir;
  WriteFileBytes(dir / "report.json", json);
  WriteFileBytes(dir / "facts.py", kFactsScript);
  return RunCommand("python3 " + Quote(dir / "facts.py") + " " + Quote(dir / "report.json")).Output;
}

TEST(ReportJsonTest, CleanReportParsesAndHoldsTheSameFacts) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  CheckInstallationFixture install;
  const CheckReport report = install.Check();
  EXPECT_EQ(ParsedFacts(ReportJson(report)), ExpectedFacts(report));
}

TEST(ReportJsonTest, ReportWithProblemsParsesAndHoldsTheSameFacts) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  CheckInstallationFixture install;
  EraseFileForTest(install.DataFile("prompts.dat"));
  install.Append(install.DataFile("event.dat"), 3);
  install.WriteMessageBases({"general", "general"});
  const CheckReport report = install.Check(4096);
  // The comparison below would hold for a report without problems too, so this makes sure that
  // there are problem lines to compare.
  ASSERT_GE(report.Problems.size(), 4u);
  EXPECT_EQ(ParsedFacts(ReportJson(report)), ExpectedFacts(report));
}

TEST(ReportJsonTest, StringsSurviveEscaping) {
  if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
  CheckReport report;
  // The lone byte 0xE9 is not valid UTF-8, and Python would refuse a file that held it as it
  // stands. ReportJson has to turn it into the character of the same number, while the pair C3 A9
  // before it stays one character.
  report.Directory = std::string("q\"b\\s\x01t\tn\nu\xc3\xa9") + "x\xe9" + "\x7f";
  report.Error = "e";
  TempDir dir;
  WriteFileBytes(dir / "report.json", ReportJson(report));
  // Printing code points keeps control characters visible and the output plain ASCII whatever the
  // locale. The script is put between double quotes for the shell, so it uses single quotes only.
  const std::string script =
      "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
      "print([ord(c) for c in d['directory']])";
  const CommandResult parsed = RunCommand("python3 -c \"" + script + "\" " + Quote(dir / "report.json"));
  // q " b \ s ^A t TAB n LF u U+00E9 (UTF-8 kept) x U+00E9 (lone byte 0xE9) DEL
  EXPECT_EQ(parsed.Output, "[113, 34, 98, 92, 115, 1, 116, 9, 110, 10, 117, 233, 120, 233, 127]\n");
}

TEST(ReportTextTest, TextShowsStepsFilesProblemsAndSummary) {
  CheckInstallationFixture install;
  // The three records of 1536 bytes make 4608, and with these 100 bytes 4708. The first step reads
  // 4708 with 100 trailing bytes but writes whole records only, so users.new and the later
  // users.dat are expected at 4608.
  install.Append(install.DataFile("users.dat"), 100);
  const CheckReport report = install.Check();
  const std::string text = ReportText(report);
  for (const std::string& part :
       {std::string("Data version......: 1.10 A11 (latest 1.12 A47)"), std::string("Step 1: 1.10 A11 -> 1.12 A3"),
        std::string("Step 8: 1.12 A46 -> 1.12 A47"), std::string("\n  user records\n"),
        "    read   " + install.DataFile("users.dat") + ": 4708 bytes, 3 records of 1536, 100 trailing bytes",
        "    write  " + install.DataFile("users.new") + ": to be written, 4608 bytes, 3 records of 1536\n",
        "    read   " + install.DataFile("users.dat") + ": 4608 bytes, 3 records of 1536 (as an earlier step of the "
                                                      "run leaves it)\n",
        std::string("\nDuration\n  a run should take "),
        std::string("\nProblems\n  [size] step 1: "), std::string("\nDisk space\n"), "\nSummary: " + report.Summary}) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
  }
}

// CheckInstallationFixture changes the working directory, so while one lives a relative directory,
// the fallback included, is looked up from its root.
std::string CheckProgram() {
  const char* dir = std::getenv("TARPON_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/tarpon-check";
}

TEST(CheckProgramTest, ExitCodesOfTheProgram) {
  CheckInstallationFixture clean;
  CheckInstallationFixture broken;
  EraseFileForTest(broken.DataFile("prompts.dat"));
  TempDir empty;
  // args goes to the shell unquoted, so a case can redirect as well. The first case takes both
  // output streams; the second drops the error output to show that the JSON itself holds the
  // error.
  const struct {
    std::string args;
    int exitCode;
    const char* output;
  } cases[] = {
      {Quote(empty.Path()) + " 2>&1", 2, "tarpon.dat does not exist"},
      {"--json " + Quote(empty.Path()) + " 2>/dev/null", 2, "\"error\":"},
      {Quote(clean.Root()), 0, "no problems found: a run would complete cleanly"},
      {Quote(broken.Root()), 1, "[prompts] step 6"},
      {"--json " + Quote(broken.Root()), 1, "\"kind\":\"prompts\""},
      {"--format json -- " + Quote(broken.Root()), 1, "\"kind\":\"prompts\""},
      {"--format=text " + Quote(broken.Root()), 1, "[prompts] step 6"},
  };
  for (const auto& c : cases) {
    const CommandResult result = RunCommand(Quote(CheckProgram()) + " " + c.args);
    EXPECT_EQ(result.ExitCode, c.exitCode) << c.args << "\n" << result.Output;
    EXPECT_NE(result.Output.find(c.output), std::string::npos) << c.args << "\n" << result.Output;
  }
}

TEST(CheckProgramTest, DefaultDirectoryIsTheCurrentOne) {
  CheckInstallationFixture install;  // the working directory is its root while it lives
  const CommandResult result = RunCommand(Quote(CheckProgram()));
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  // The first line names the installation by its absolute path, not as the "." it was given.
  const std::string root = std::filesystem::canonical(install.Root()).string();
  // rfind from position 0 can match only at the start, so this tests the first line. canonical
  // resolves links and leaves no trailing slash.
  EXPECT_EQ(result.Output.rfind("Installation......: " + root + "\n", 0), 0u) << result.Output;
}

}  // namespace
}  // namespace tarpon::testing
