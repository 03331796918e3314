// The check reports what the theme migration would refuse: old theme directories it keeps
// because they lie outside the installation or hold a message base, and a themes directory
// it cannot create.
#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "preflight/preflight.h"
#include "convert/message_bases.h"
#include "platform/platform.h"
#include "tests/check/installation_fixture.h"
#include "tests/check/problems.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {
namespace {

namespace fs = std::filesystem;

// Stores path as the TextPath of the first theme (768-byte records).
void SetFirstTextPath(CheckInstallationFixture& install, const std::string& path) {
  std::string themes = ReadFileBytes(install.DataFile("theme.dat"));
  PutString(reinterpret_cast<uint8_t*>(themes.data()), theme_entry_768::TextPath, path);
  WriteFileBytes(install.DataFile("theme.dat"), themes);
}

// Refuses writing access checks on one path, as for a directory of another owner (the tests
// may run with privileges that ignore file modes).
class UnwritablePlatform : public ForwardingPlatform {
 public:
  UnwritablePlatform(Platform& base, std::string path) : ForwardingPlatform(base), path_(std::move(path)) {}
  int Access(const std::string& path, int mode) override {
    if (path == path_ && (mode & W_OK) != 0) return -EACCES;
    return ForwardingPlatform::Access(path, mode);
  }

 private:
  std::string path_;
};

struct Refusal {
  const char* Name;
  std::function<void(CheckInstallationFixture&, const std::string& decoy)> Plant;
  const char* Kind;
  const char* Text;
};

TEST(ThemeRefusalsTest, EachRefusalOfTheMigrationIsAProblem) {
  const Refusal cases[] = {
      {"old directory outside", [](auto& i, auto& decoy) { SetFirstTextPath(i, decoy); }, "theme-kept",
       "lies outside the installation: a run copies its files into the theme and keeps it"},
      {"old directory through a link to outside",
       [](auto& i, auto& decoy) {
         fs::create_directory_symlink(decoy, i.Root() + "outside");
         SetFirstTextPath(i, i.Root() + "outside/");
       },
       "theme-kept", "outside/ of theme \"Default\" (record 1) lies outside the installation"},
      {"old directory of a message base", [](auto& i, auto&) { SetFirstTextPath(i, i.Root() + "msgs/"); },
       "theme-kept", "msgs/ of theme \"Default\" (record 1) is part of the installation"},
      {"a file in the way of the themes directory",
       [](auto& i, auto&) { WriteFileBytes(i.Root() + "themes", "x"); }, "themes",
       "themes is in the way: it is not a directory: a run stops at the theme step with \"Cannot create themes "
       "directory\" and exit code 1"},
      // A root path below a file names no directory, so not this one: a run refuses to start and the
      // check reads nothing more, the theme step's refusal included.
      {"a file in the way above the themes directory",
       [](auto& i, auto&) {
         WriteFileBytes(i.Root() + "blocked", "x");
         std::string config = ReadFileBytes(i.Root() + "tarpon.dat");
         PutString(reinterpret_cast<uint8_t*>(config.data()), header_layout::RootPath, i.Root() + "blocked/bbs/");
         WriteFileBytes(i.Root() + "tarpon.dat", config);
       },
       "path", "blocked/bbs/: run this program there\")"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir decoy;
    WriteFileBytes(decoy.Path() + "passwd", "decoy");
    CheckInstallationFixture install;
    c.Plant(install, decoy.Path());
    const CheckReport report = install.Check();
    EXPECT_EQ(report.ExitCode, kCheckProblems);
    EXPECT_TRUE(HasProblem(report, c.Kind, c.Text)) << ProblemList(report);
    EXPECT_EQ(ReadFileBytes(decoy.Path() + "passwd"), "decoy");
  }
}

TEST(ThemeRefusalsTest, RootWhereNoThemesDirectoryCanBeCreated) {
  CheckInstallationFixture install;
  std::string root = install.Root();
  root.pop_back();
  UnwritablePlatform refuse(Posix(), root);
  const CheckReport report = install.Check(refuse);
  EXPECT_EQ(report.ExitCode, kCheckProblems);
  EXPECT_TRUE(HasProblem(report, "themes", "no directory can be created in " + root + ": a run stops"))
      << ProblemList(report);
}

TEST(ThemeRefusalsTest, ThemesDirectoryWhereNoThemeDirectoryCanBeCreated) {
  CheckInstallationFixture install;
  MakeDirs(install.Root() + "themes/");
  UnwritablePlatform refuse(Posix(), install.Root() + "themes");
  const CheckReport report = install.Check(refuse);
  EXPECT_TRUE(HasProblem(report, "themes", "\"Unable to create directory structure\" and exit code 1"))
      << ProblemList(report);
}

TEST(ThemeRefusalsTest, AnExistingThemesDirectoryIsNoProblem) {
  CheckInstallationFixture install;
  MakeDirs(install.Root() + "themes/");
  const CheckReport report = install.Check();
  EXPECT_EQ(report.ExitCode, kCheckClean) << ProblemList(report);
}

// From 1.12 A37 on mbases.dat holds 768-byte records: the check reads the bases' directories
// from that layout when no step of the run converts the file first.
TEST(ThemeRefusalsTest, MessageBaseDirectoriesAreReadFromTheCurrentLayout) {
  CheckInstallationFixture install;
  install.SetVersion("1.12 A43");
  const std::string themes = ReadFileBytes(install.DataFile("theme.dat"));
  std::string current(2 * theme_entry_576::kSize, '\0');
  for (int i = 0; i < 2; ++i) current.replace(i * 576, 397, themes.substr(i * 768, 397));
  const std::string bases = install.Root() + "bases/";
  MakeDirs(bases);
  WriteFileBytes(bases + "general.jhr", "headers");
  PutString(reinterpret_cast<uint8_t*>(current.data()), theme_entry_576::TextPath, bases);
  WriteFileBytes(install.DataFile("theme.dat"), current);
  install.WriteRecords(kGroupFileG, group_entry_a3::kSize, 2);
  install.WriteRecords(kGroupFileF, group_entry_a3::kSize, 2);
  std::string record(message_area_112::kSize, '\0');
  PutString(reinterpret_cast<uint8_t*>(record.data()), message_area_112::Path, bases);
  WriteFileBytes(install.DataFile("mbases.dat"), record);
  const CheckReport report = install.Check();
  EXPECT_TRUE(HasProblem(report, "theme-kept", "bases/ of theme \"Default\" (record 1) is part of the installation"))
      << ProblemList(report);
}

}  // namespace
}  // namespace tarpon::testing
