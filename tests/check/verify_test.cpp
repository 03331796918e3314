// The verifier on installations the sample builder wrote and the real chain upgraded: clean at
// every version of the chain, and each kind of damage found, named by its file, with exit 1.
#if __has_include("tools/sample_installation.h")
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check/preflight.h"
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
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(entry.path().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names.empty() ? dir + "(no " + suffix + ")" : names.front();
}

std::string FirstMessageBaseFile(const UpgradedSample& s, const std::string& suffix) {
  return FirstFile(FirstFile(s.Root() + "msgs", ""), suffix);
}
std::string FirstTheme(const UpgradedSample& s) { return FirstFile(s.Root() + "themes", "") + "/"; }

void Cut(const std::string& path, size_t bytes) {
  const std::string content = ReadFileBytes(path);
  WriteFileBytes(path, content.substr(0, content.size() - std::min(bytes, content.size())));
}
void Append(const std::string& path, size_t bytes) { WriteFileBytes(path, ReadFileBytes(path) + std::string(bytes, 'z')); }
// Edits the bytes of record (0-based) of a record file in place.
void EditRecord(const std::string& path, uint32_t size, size_t record, const std::function<void(uint8_t*)>& edit) {
  std::string content = ReadFileBytes(path);
  edit(reinterpret_cast<uint8_t*>(content.data()) + record * size);
  WriteFileBytes(path, content);
}
void EditUser(const UpgradedSample& s, size_t record, const std::function<void(uint8_t*)>& edit) {
  EditRecord(s.DataFile("users.dat"), user_112::kSize, record, edit);
}
uint8_t* PasswordBlock(uint8_t* user) { return user + user_112::PasswordBlock.Offset; }

struct Damage {
  const char* name;
  const char* version;  // the version of the sample damaged
  // Damages the sample; returns the file the problem must name.
  std::function<std::string(UpgradedSample&)> damage;
  const char* kind;
  const char* text;  // part of the problem's text
};

const Damage kDamages[] = {
    {"users.dat cut 100 bytes short", "1.12 A47",
     [](UpgradedSample& s) {
       Cut(s.DataFile("users.dat"), 100);
       return s.DataFile("users.dat");
     },
     "records", "holds 1436 bytes after its last whole 1536-byte record"},
    {"tarpon.dat cut back to 5282 bytes", "1.12 A47",
     [](UpgradedSample& s) {
       Cut(s.Root() + "tarpon.dat", 8192 - 5282);
       return s.Root() + "tarpon.dat";
     },
     "config", "is 5282 bytes, not the 8192 bytes of the configuration record"},
    {"a file list index one key short", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string index = FirstFile(s.DataFile(""), ".dfx");
       Cut(index, 8);
       return index;
     },
     "index", "holds 2 keys for 3 entries of "},
    {"a file list index missing", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string index = FirstFile(s.DataFile(""), ".dfx");
       fs::remove(index);
       return index;
     },
     "index", "does not exist: "},
    {"a file list index with a wrong key", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string index = FirstFile(s.DataFile(""), ".dfx");
       EditRecord(index, 8, 1, [](uint8_t* key) { key[3] ^= 0x40; });
       return index;
     },
     "index", "key 2 of "},
    {"a file list with stray bytes", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string list = FirstFile(s.DataFile(""), ".dir");
       Append(list, 7);
       return list;
     },
     "records", "holds 7 bytes after its last whole 121-byte record"},
    {"a file base scan file one record short", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string scan = FirstFile(s.DataFile(""), ".scn");
       Cut(scan, 9);
       return scan;
     },
     "scan", "holds 2 records for 3 users of "},
    {"a message base scan file out of step with users.dat", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string scan = FirstMessageBaseFile(s, ".scn");
       EditRecord(scan, 6, 1, [](uint8_t* r) { Store32(r, 99999); });
       return scan;
     },
     "scan", "belongs to PermIndex 99999, but user record 2 of "},
    {"a message base scan file missing", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string scan = FirstMessageBaseFile(s, ".scn");
       fs::remove(scan);
       return scan;
     },
     "scan", "does not exist"},
    {"a last-read file with stray bytes", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string lastRead = FirstMessageBaseFile(s, ".jlr");
       Append(lastRead, 3);
       return lastRead;
     },
     "records", "holds 3 bytes after its last whole 16-byte record"},
    {"two message bases naming one scan file", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string bases = s.DataFile("mbases.dat");
       const std::string first = GetString(reinterpret_cast<const uint8_t*>(ReadFileBytes(bases).data()),
                                           message_area_112::FileName);
       const std::string firstPath = GetString(reinterpret_cast<const uint8_t*>(ReadFileBytes(bases).data()),
                                               message_area_112::Path);
       EditRecord(bases, message_area_112::kSize, 1, [&](uint8_t* r) {
         PutString(r, message_area_112::FileName, first);
         PutString(r, message_area_112::Path, firstPath);
       });
       return firstPath + first + ".scn";
     },
     "shared", "message base 1 and message base 2 share the scan file "},
    {"the message base list cut short", "1.12 A47",
     [](UpgradedSample& s) {
       Cut(s.DataFile("mbases.dat"), 10);
       return s.DataFile("mbases.dat");
     },
     "records", "holds 758 bytes after its last whole 768-byte record"},
    {"stray bytes after the last event", "1.12 A47",
     [](UpgradedSample& s) {
       Append(s.DataFile("event.dat"), 5);
       return s.DataFile("event.dat");
     },
     "records", "holds 5 bytes after its last whole 640-byte record"},
    {"a group file cut short", "1.12 A47",
     [](UpgradedSample& s) {
       Cut(s.DataFile("groups_f.dat"), 1);
       return s.DataFile("groups_f.dat");
     },
     "records", "holds 205 bytes after its last whole 206-byte record"},
    {"a key block with zero iterations", "1.12 A47",
     [](UpgradedSample& s) {
       EditUser(s, 0, [](uint8_t* u) { Put32(PasswordBlock(u), password_block::Iterations, 0); });
       return s.DataFile("users.dat");
     },
     "password", "user record 1 "},
    {"a password block of an unknown scheme", "1.12 A47",
     [](UpgradedSample& s) {
       EditUser(s, 2, [](uint8_t* u) { Put8(PasswordBlock(u), password_block::Scheme, 7); });
       return s.DataFile("users.dat");
     },
     "password", "holds a password block of unknown scheme 7"},
    {"a plain-text password left after the upgrade", "1.12 A47",
     [](UpgradedSample& s) {
       EditUser(s, 1, [](uint8_t* u) { PutString(u, user_112::LegacyPassword, "SECRET"); });
       return s.DataFile("users.dat");
     },
     "password", "1 user still has a plain-text password in "},
    {"a theme without theme.ini", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string ini = FirstTheme(s) + "theme.ini";
       fs::remove(ini);
       return ini;
     },
     "theme", "theme.ini does not exist"},
    {"a theme.ini with a line of no form", "1.12 A47",
     [](UpgradedSample& s) {
       const std::string ini = FirstTheme(s) + "theme.ini";
       WriteFileBytes(ini, ReadFileBytes(ini) + "just words\n");
       return ini;
     },
     "theme", "is no section, key or comment"},
    {"a theme without its prompt file", "1.12 A47",
     [](UpgradedSample& s) {
       fs::remove(FirstTheme(s) + "prompts.txt");
       return FirstTheme(s) + "prompts.txt";
     },
     "theme", "does not exist: the theme has no prompt file"},
    // Damage before the run: the files a pending step would carry on into the new layouts.
    {"a wrong index key at 1.12 A39", "1.12 A39",
     [](UpgradedSample& s) {
       const std::string index = FirstFile(s.DataFile(""), ".dfx");
       EditRecord(index, 8, 2, [](uint8_t* key) { key[0] ^= 1; });
       return index;
     },
     "index", "key 3 of "},
    {"an unknown password scheme at 1.12 A39", "1.12 A39",
     [](UpgradedSample& s) {
       EditUser(s, 0, [](uint8_t* u) { Put8(PasswordBlock(u), password_block::Scheme, 9); });
       return s.DataFile("users.dat");
     },
     "password", "holds a password block of unknown scheme 9"},
    {"a scan file out of step at 1.12 A37", "1.12 A37",
     [](UpgradedSample& s) {
       const std::string scan = FirstFile(s.DataFile(""), ".scn");
       EditRecord(scan, 9, 0, [](uint8_t* r) { Store32(r, 4242); });
       return scan;
     },
     "scan", "record 1 of "},
};

// True when a problem of the kind names the file and holds the text.
bool NamesFile(const CheckReport& report, const std::string& kind, const std::string& path, const std::string& text) {
  return std::any_of(report.Problems.begin(), report.Problems.end(), [&](const CheckProblem& p) {
    return p.Kind == kind && p.Path == path && p.Text.find(text) != std::string::npos &&
           p.Text.find(path) != std::string::npos;
  });
}

TEST(VerifyTest, EveryDamageIsNamedWithItsFile) {
  for (const Damage& d : kDamages) {
    UpgradedSample sample(d.version);
    ASSERT_EQ(sample.Check().ExitCode, kCheckClean) << d.name << "\n" << ProblemList(sample.Check());
    const std::string path = d.damage(sample);
    const CheckReport report = sample.Check();
    EXPECT_EQ(report.ExitCode, kCheckProblems) << d.name;
    EXPECT_TRUE(NamesFile(report, d.kind, path, d.text))
        << d.name << ": no [" << d.kind << "] problem naming " << path << " with \"" << d.text << "\"\n"
        << ProblemList(report);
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
    const CheckReport before = sample.Check();
    EXPECT_EQ(before.DataVersion, version);
    EXPECT_TRUE(before.Verified.Done) << version;
    EXPECT_EQ(before.ExitCode, kCheckClean) << version << "\n" << ProblemList(before);
    EXPECT_EQ(before.Verified.Users, 3) << version;
    EXPECT_EQ(before.Verified.Themes, 2) << version;
    EXPECT_EQ(sample.Upgrade(), 0) << version << "\n" << sample.Output;
    const CheckReport after = sample.Check();
    EXPECT_EQ(after.ExitCode, kCheckClean) << version << "\n" << ProblemList(after);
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
  const std::string ini = FirstTheme(sample) + "theme.ini";
  std::string text = ReadFileBytes(ini);
  text.erase(text.find("[Box3]"), 6);
  WriteFileBytes(ini, text);
  const CheckReport report = sample.Check();
  std::vector<std::string> lines;
  for (const CheckProblem& p : report.Problems) {
    if (p.Path == ini) lines.push_back(p.Text);
  }
  ASSERT_EQ(lines.size(), 4u) << ProblemList(report);
  EXPECT_NE(lines[0].find("lacks [Box3]"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[3].rfind("and ", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find(" more like these in " + ini), std::string::npos) << lines[3];
  EXPECT_NE(report.Summary.find(": 4 problems found: fix them before starting the board"), std::string::npos)
      << report.Summary;
}

}  // namespace
}  // namespace tarpon::testing
#endif
