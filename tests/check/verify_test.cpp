// The verifier on installations the sample builder wrote and the real chain upgraded: clean at
// every version of the chain, and each kind of damage found, named by its file, with exit 1.
#if __has_include("tools/sample_installation.h")
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preflight/preflight.h"
#include "convert/message_bases.h"
#include "convert/users.h"
#include "installation/upgrade_steps.h"
#include "support/record.h"
#include "tests/check/problems.h"
#include "tests/check/upgraded_sample.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

namespace fs = std::filesystem;

// The first file, by name, of dir whose name ends with suffix.
std::string FirstFile(const std::string& dir, const std::string& suffix) {
  // An empty suffix matches any non-empty name, directories included, which is how the callers
  // pick the first message base or the first theme. A name equal to the suffix is passed over,
  // because the length test is strict.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(entry.path().string());
    }
  }
  // The directory iterator gives entries in no fixed order; sorting makes the lookup before and
  // after an edit agree on the same file.
  std::sort(names.begin(), names.end());
  // With no match the result is a path such as "<dir>(no .dfx)", so a failure message shows which
  // suffix was looked for.
  return names.empty() ? dir + "(no " + suffix + ")" : names.front();
}


// Where a damage is done: a file of the sample.
using Locate = std::function<std::string(const UpgradedSample&)>;
// The returned function keeps its own copy of name, since it runs long after this call has ended,
// when the test walks the table.
Locate InData(const std::string& name) {
  return [name](const UpgradedSample& s) { return s.DataFile(name); };
}
Locate FirstInData(const std::string& suffix) {
  return [suffix](const UpgradedSample& s) { return FirstFile(s.DataFile(""), suffix); };
}
// The inner call, with its empty suffix, takes the first entry under msgs, the directory of one
// message base; the outer call then searches that directory for the suffix.
Locate FirstOfMessageBase(const std::string& suffix) {
  return [suffix](const UpgradedSample& s) { return FirstFile(FirstFile(s.Root() + "msgs", ""), suffix); };
}
// An empty name gives the theme directory itself with a trailing "/", the form that
// MoveOutOfTheInstallation takes and in which the problem is expected to name it.
Locate InFirstTheme(const std::string& name) {
  return [name](const UpgradedSample& s) { return FirstFile(s.Root() + "themes", "") + "/" + name; };
}

// What a damage does to the file.
using Edit = std::function<void(const std::string& path)>;
Edit CutBy(size_t bytes) {
  return [bytes](const std::string& path) {
    const std::string content = ReadFileBytes(path);
    // The cut is limited to the file's size: without the limit, a cut longer than the file would
    // wrap the unsigned subtraction and leave the content whole instead of empty.
    WriteFileBytes(path, content.substr(0, content.size() - std::min(bytes, content.size())));
  };
}
Edit Lengthen(const std::string& bytes) {
  return [bytes](const std::string& path) { WriteFileBytes(path, ReadFileBytes(path) + bytes); };
}
Edit Erase() {
  return [](const std::string& path) { fs::remove(path); };
}
// Edits the bytes of record (0-based) of a file of size-byte records.
Edit InRecord(uint32_t size, size_t record, std::function<void(uint8_t*)> edit) {
  return [=](const std::string& path) {
    std::string content = ReadFileBytes(path);
    // The record must exist in the file, as nothing here checks the position. Record 1 of 8-byte
    // keys starts at byte 8, and the verifier's messages call it key 2, because they count from 1.
    edit(reinterpret_cast<uint8_t*>(content.data()) + record * size);
    WriteFileBytes(path, content);
  };
}
Edit InUser(size_t record, std::function<void(uint8_t*)> edit) { return InRecord(user_112::kSize, record, edit); }
// The password_block fields are offsets from the start of the block, not of the user record, so
// edits of the block go through this pointer.
uint8_t* PasswordBlock(uint8_t* user) { return user + user_112::PasswordBlock.Offset; }

// The second message base takes the files of the first.
void SecondBaseTakesTheFirstOnesFiles(const std::string& path) {
  std::string bases = ReadFileBytes(path);
  auto* r = reinterpret_cast<uint8_t*>(bases.data());
  // The second record begins kSize bytes after the first. Path and file name are both copied, as
  // together they make up the scan file's name; the rest of the second record stays its own, and
  // the file keeps its length.
  CopyString(r + message_area_112::kSize, message_area_112::FileName, r, message_area_112::FileName);
  CopyString(r + message_area_112::kSize, message_area_112::Path, r, message_area_112::Path);
  WriteFileBytes(path, bases);
}
// The expected name is built from the first record of the list, which the edit leaves as it was,
// so it can be read after the damage. Path and file name are joined without a separator, so the
// stored path has to end with one.
std::string FirstBaseScanFile(const UpgradedSample& s) {
  const std::string bases = ReadFileBytes(s.DataFile("mbases.dat"));
  const auto* r = reinterpret_cast<const uint8_t*>(bases.data());
  return GetString(r, message_area_112::Path) + GetString(r, message_area_112::FileName) + ".scn";
}

// The theme directory moves beside the installation root, a link to it in its place.
void MoveOutOfTheInstallation(const std::string& dir) {
  const fs::path theme = fs::path(dir).parent_path();  // without the trailing "/"
  // From <temporary directory>/bbs/themes/<theme> the three parents lead to the temporary
  // directory, so the target lies outside the installation but still goes away with the sample.
  const fs::path outside = theme.parent_path().parent_path().parent_path() / "outside";
  // The rename has to come first: the link takes the name that the directory gives up.
  fs::rename(theme, outside);
  fs::create_directory_symlink(outside, theme);
}

// One row of the damage table. The test builds a sample at version, lets file find the path,
// applies edit to it, and expects a problem of this kind whose text contains the given part.
struct Damage {
  const char* name;
  const char* version;  // the version of the sample damaged
  Locate file;
  Edit edit;
  const char* kind;
  const char* text;  // part of the problem's text
  // Left empty, the problem must name the damaged file. The shared scan file needs it: there the
  // list mbases.dat is edited, but the problem names the scan file that both bases now use.
  Locate named = nullptr;  // the file the problem names, when it is not the one damaged
};

// The numbers in the texts follow from the sample's sizes. Three users of 1536 bytes are 4608;
// less 100 that is 4508, two whole records and 1436 bytes. Two message bases of 768 bytes less 10
// leave one record and 758 bytes. Cutting a whole 8-byte key or 9-byte scan record leaves no stray
// bytes, so that damage shows only against the count in the partner file: 2 keys for 3 entries, 2
// records for 3 users. Changing the sample's options means recalculating these texts.
const Damage kDamages[] = {
    {"users.dat cut 100 bytes short", "1.12 A47", InData("users.dat"), CutBy(100), "records",
     "holds 1436 bytes after its last whole 1536-byte record"},
    {"tarpon.dat cut back to 5282 bytes", "1.12 A47", [](const UpgradedSample& s) { return s.Root() + "tarpon.dat"; },
     CutBy(8192 - 5282), "config", "is 5282 bytes, not the 8192 bytes of the configuration record"},
    {"a file list index one key short", "1.12 A47", FirstInData(".dfx"), CutBy(8), "index",
     "holds 2 keys for 3 entries of "},
    {"a file list index missing", "1.12 A47", FirstInData(".dfx"), Erase(), "index", "does not exist: "},
    {"a file list index with a wrong key", "1.12 A47", FirstInData(".dfx"),
     InRecord(8, 1, [](uint8_t* key) { key[3] ^= 0x40; }), "index", "key 2 of "},
    {"a file list with stray bytes", "1.12 A47", FirstInData(".dir"), Lengthen("1234567"), "records",
     "holds 7 bytes after its last whole 121-byte record"},
    {"a file base scan file one record short", "1.12 A47", FirstInData(".scn"), CutBy(9), "scan",
     "holds 2 records for 3 users of "},
    {"a message base scan file out of step with users.dat", "1.12 A47", FirstOfMessageBase(".scn"),
     InRecord(6, 1, [](uint8_t* r) { Store32(r, 99999); }), "scan",
     "belongs to PermIndex 99999, but user record 2 of "},
    {"a message base scan file missing", "1.12 A47", FirstOfMessageBase(".scn"), Erase(), "scan", "does not exist"},
    {"a last-read file with stray bytes", "1.12 A47", FirstOfMessageBase(".jlr"), Lengthen("abc"), "records",
     "holds 3 bytes after its last whole 16-byte record"},
    {"two message bases naming one scan file", "1.12 A47", InData("mbases.dat"), SecondBaseTakesTheFirstOnesFiles,
     "shared", "message base 1 and message base 2 share the scan file ", FirstBaseScanFile},
    {"the message base list cut short", "1.12 A47", InData("mbases.dat"), CutBy(10), "records",
     "holds 758 bytes after its last whole 768-byte record"},
    {"stray bytes after the last event", "1.12 A47", InData("event.dat"), Lengthen("12345"), "records",
     "holds 5 bytes after its last whole 640-byte record"},
    {"a group file cut short", "1.12 A47", InData("groups_f.dat"), CutBy(1), "records",
     "holds 205 bytes after its last whole 206-byte record"},
    {"a key block with zero iterations", "1.12 A47", InData("users.dat"),
     InUser(0, [](uint8_t* u) { Put32(PasswordBlock(u), password_block::Iterations, 0); }), "password",
     "user record 1 "},
    {"a password block of an unknown scheme", "1.12 A47", InData("users.dat"),
     InUser(2, [](uint8_t* u) { Put8(PasswordBlock(u), password_block::Scheme, 7); }), "password",
     "holds a password block of unknown scheme 7"},
    {"a plain-text password left after the upgrade", "1.12 A47", InData("users.dat"),
     InUser(1, [](uint8_t* u) { PutString(u, user_112::LegacyPassword, "SECRET"); }), "password",
     "1 user still has a plain-text password in "},
    {"a theme without theme.ini", "1.12 A47", InFirstTheme("theme.ini"), Erase(), "theme", "theme.ini does not exist"},
    {"a theme.ini with a line of no form", "1.12 A47", InFirstTheme("theme.ini"), Lengthen("just words\n"), "theme",
     "is no section, key or comment"},
    {"a theme without its prompt file", "1.12 A47", InFirstTheme("prompts.txt"), Erase(), "theme",
     "does not exist: the theme has no prompt file"},
    {"a theme directory that leads out of the installation", "1.12 A47", InFirstTheme(""),
     MoveOutOfTheInstallation, "path", "leads out of the installation to "},
    // Damage before the run: the files a pending step would carry on into the new layouts.
    {"a wrong index key at 1.12 A39", "1.12 A39", FirstInData(".dfx"), InRecord(8, 2, [](uint8_t* key) { key[0] ^= 1; }),
     "index", "key 3 of "},
    {"an unknown password scheme at 1.12 A39", "1.12 A39", InData("users.dat"),
     InUser(0, [](uint8_t* u) { Put8(PasswordBlock(u), password_block::Scheme, 9); }), "password",
     "holds a password block of unknown scheme 9"},
    {"a scan file out of step at 1.12 A37", "1.12 A37", FirstInData(".scn"),
     InRecord(9, 0, [](uint8_t* r) { Store32(r, 4242); }), "scan", "record 1 of "},
};

// True when a problem of the kind names the file and holds the text.
bool NamesFile(const CheckReport& report, const std::string& kind, const std::string& path, const std::string& text) {
  // Other problems may stand beside the one looked for, since one damage can upset several checks.
  // The path must equal the problem's Path and also appear in its text, so that a reader of the
  // text alone learns the file.
  return std::any_of(report.Problems.begin(), report.Problems.end(), [&](const CheckProblem& p) {
    return p.Kind == kind && p.Path == path && p.Text.find(text) != std::string::npos &&
           p.Text.find(path) != std::string::npos;
  });
}

TEST(VerifyTest, EveryDamageIsNamedWithItsFile) {
  for (const Damage& d : kDamages) {
    // A new sample for each row keeps one damage from showing up in the report of the next.
    UpgradedSample sample(d.version);
    // The sample must be clean before the edit, or a later problem could not be put down to the
    // damage. A failure here ends the whole test, not just this row.
    ASSERT_EQ(sample.Check().ExitCode, kCheckClean) << d.name << "\n" << ProblemList(sample.Check());
    // The path is found before the edit and kept: once a file is erased, the same search would
    // return the next one with that suffix.
    const std::string damaged = d.file(sample);
    d.edit(damaged);
    const std::string path = d.named ? d.named(sample) : damaged;
    const CheckReport report = sample.Check();
    EXPECT_EQ(report.ExitCode, kCheckProblems) << d.name;
    EXPECT_TRUE(NamesFile(report, d.kind, path, d.text))
        << d.name << ": no [" << d.kind << "] problem naming " << path << " with \"" << d.text << "\"\n"
        << ProblemList(report);
    // The kind must also reach both printed forms, as a bracketed tag at the start of an indented
    // line and as the first key of a JSON object.
    EXPECT_NE(ReportText(report).find(std::string("\n  [") + d.kind + "] "), std::string::npos) << d.name;
    EXPECT_NE(ReportJson(report).find(std::string("{\"kind\":\"") + d.kind + "\",\"path\":"), std::string::npos)
        << d.name;
  }
}

// The check's verdict on every version a run can leave, and after the rest of the chain.
TEST(VerifyTest, CleanSampleVerifiesAtEveryVersionAndAfterItsUpgrade) {
  for (const char* version : {"1.10 A11", "1.12 A3", "1.12 A19", "1.12 A37", "1.12 A39", "1.12 A40", "1.12 A43",
                              "1.12 A44", "1.12 A46", "1.12 A47"}) {
    UpgradedSample sample(version);
    // The first check sees the layouts of the version itself, before any pending step has run; the
    // second, after Upgrade, sees the final ones. At 1.12 A47 no step is left, and the run must
    // still return 0.
    const CheckReport before = sample.Check();
    EXPECT_EQ(before.DataVersion, version);
    EXPECT_TRUE(before.Verified.Done) << version;
    EXPECT_EQ(before.ExitCode, kCheckClean) << version << "\n" << ProblemList(before);
    EXPECT_EQ(before.Verified.Users, 3) << version;
    EXPECT_EQ(before.Verified.Themes, 2) << version;
    EXPECT_EQ(sample.Upgrade(), 0) << version << "\n" << sample.Output;
    const CheckReport after = sample.Check();
    EXPECT_EQ(after.ExitCode, kCheckClean) << version << "\n" << ProblemList(after);
    // The 6 index keys are 2 file areas of 3 files each. The whole line is compared, so a change
    // to the sample's options or to the set of record files must be carried over here and into the
    // JSON below.
    EXPECT_EQ(after.Summary,
              "data version 1.12 A47: up to date, nothing to do; verified 18 record files, 3 users, 2 file areas "
              "(6 index keys), 2 themes: no problems found")
        << version;
    EXPECT_NE(ReportJson(after).find(R"J("verified":{"done":true,"recordFiles":18,"users":3,"fileAreas":2,)J"
                                     R"J("indexKeys":6,"themes":2})J"),
              std::string::npos)
        << ReportJson(after);
  }
}

// Many faults in one file take a few lines and a count of the rest.
TEST(VerifyTest, ManyProblemsOfOneFileTakeAFewLines) {
  UpgradedSample sample;
  const std::string ini = InFirstTheme("theme.ini")(sample);
  std::string text = ReadFileBytes(ini);
  // Just the six characters of the header go. The keys that stood under it now follow the section
  // before, so a single edit gives more faults than the report lists one by one.
  text.erase(text.find("[Box3]"), 6);
  WriteFileBytes(ini, text);
  const CheckReport report = sample.Check();
  std::vector<std::string> lines;
  for (const CheckProblem& p : report.Problems) {
    if (p.Path == ini) lines.push_back(p.Text);
  }
  // Three problems are written out and the fourth line counts the rest. This is an ASSERT because
  // the lines below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u) << ProblemList(report);
  EXPECT_NE(lines[0].find("lacks [Box3]"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3].rfind("and ", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find(" more like these in " + ini), std::string::npos) << lines[3];
  // The counting line is itself a problem in the list, so the summary says 4, not the number of
  // faults in the file; it also shows that no other file has a problem.
  EXPECT_NE(report.Summary.find(": 4 problems found: fix them before starting the board"), std::string::npos)
      << report.Summary;
}

}  // namespace
}  // namespace tarpon::testing
#endif
