/*
 * Checks the conversion of the records in theme.dat into directories below themes/, over real
 * files in a temporary directory. The fixture prepares an installation in bbs/; a test adds old
 * theme directories, prompt files and records, runs MigrateThemes or one of its helpers, and
 * compares the captured console text and the resulting tree. The fixture's files_ goes through
 * ConfinedPlatform, which refuses writes outside the temporary directory and remembers them, and
 * TearDown fails the test if there were some. The later fixtures derive from this one and add
 * message bases, planted links and direct calls of the copy and removal helpers.
 */
#include "theme/migration.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/message_bases.h"
#include "support/console.h"
#include "journal/own_files.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/terminal_platform.h"
#include "theme/theme_ini.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

using testing::Here;

namespace fs = std::filesystem;
namespace E = theme_entry_576;
using testing::CaptureOutput;
using testing::FileExists;
using testing::MakeDirs;
using testing::ReadFileBytes;
using testing::TempInstallation;
using testing::WriteFileBytes;

// Ends the expected text of runs that get through the removal step; runs stopped earlier are
// compared without it.
const std::string kConfigLine = "Updating Base configuration to 1.12 : Success\n";

// Long past, so a copy that received the current time could not match.
constexpr time_t kOldTime = 1262304000;  // an even second

RecThemeEntry Theme(const std::string& name, const std::string& text, const std::string& menu,
                    const std::string& script, const std::string& desc = "A theme") {
  RecThemeEntry e;
  uint8_t* r = e.Raw.data();
  Put32(r, E::Flags, 3);
  PutString(r, E::FileName, name);
  PutString(r, E::Desc, desc);
  PutString(r, E::TextPath, text);
  PutString(r, E::MenuPath, menu);
  PutString(r, E::ScriptPath, script);
  return e;
}

void SetTime(const std::string& path, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

time_t TimeOf(const std::string& path) {
  struct stat st;
  // A missing file gives -1, which differs from kOldTime, so a time check fails instead of passing
  // by accident.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Every file below dir, relative to it, sorted.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> files;
  // With the error code a missing directory gives an empty list instead of an exception. Empty
  // directories do not show up either.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Refuses, and records, every call that could change a file outside the temporary directory,
// so that a fault in the removal checks cannot touch the machine running the tests.
class ConfinedPlatform : public ForwardingPlatform {
 public:
  ConfinedPlatform(Platform& base, std::string allowed) : ForwardingPlatform(base), allowed_(std::move(allowed)) {}
  const std::vector<std::string>& Violations() const { return violations_; }

  int Open(const std::string& p, int flags, mode_t m) override {
    // Reading outside is allowed; a flag that can write, create or truncate makes the open subject
    // to the check.
    const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    return writes && Outside(p) ? -EPERM : base_.Open(p, flags, m);
  }
  int Unlink(const std::string& p) override { return Outside(p) ? -EPERM : base_.Unlink(p); }
  int RemoveDir(const std::string& p) override { return Outside(p) ? -EPERM : base_.RemoveDir(p); }
  int Rename(const std::string& a, const std::string& b) override {
    // A first path outside ends the test, so one refused rename adds one violation.
    return Outside(a) || Outside(b) ? -EPERM : base_.Rename(a, b);
  }
  int SetTimes(const std::string& p, const struct timespec t[2]) override {
    return Outside(p) ? -EPERM : base_.SetTimes(p, t);
  }
  // A copy writes to a descriptor whose open was confined; the file it is open on is checked
  // again all the same.
  int64_t CopyRange(int from, int to, size_t n) override {
    std::error_code unknown;
    // The link in /proc gives the absolute path of the open file, so a copy is judged by its
    // target even if the name was reached through a link.
    const std::string target = fs::read_symlink("/proc/self/fd/" + std::to_string(to), unknown).string();
    return !unknown && Outside(target) ? -EPERM : base_.CopyRange(from, to, n);
  }

 private:
  bool Outside(const std::string& path) {
    // Relative names lie below the working directory, the installation root.
    if (path.empty() || path[0] != '/' || path.compare(0, allowed_.size(), allowed_) == 0) return false;
    // Recorded as well as refused, because the code under test may swallow the error and TearDown
    // would otherwise see nothing.
    violations_.push_back(path);
    return true;
  }

  // Compared as a prefix; the fixture passes it with a final slash, so /tmp/a/ does not admit
  // /tmp/ab/x.
  std::string allowed_;
  std::vector<std::string> violations_;
};

// An installation whose root lies one level below the temporary directory, so that an
// ancestor of the installation exists that tests can watch.
class MigrationTest : public ::testing::Test {
 protected:
  // The test header is pointed at bbs/ and its data directory before WriteConfig is called.
  // outside.txt sits one level above the root and shows whether a removal climbed out.
  MigrationTest() {
    root_ = install_.Root() + "bbs/";
    data_ = root_ + "data/";
    MakeDirs(data_);
    PutString(testing::TestHeader().Raw.data(), header_layout::RootPath, root_);
    PutString(testing::TestHeader().Raw.data(), header_layout::DataPath, data_);
    install_.WriteConfig();
    WriteFileBytes(install_.Root() + "outside.txt", "must stay");
    WriteFileBytes(data_ + "prompts.dat", "001 Hello\n002 Bye\n003 Press a key\n");
  }

  void WriteThemes(const std::vector<RecThemeEntry>& themes, const std::string& extra = "") {
    std::string bytes;
    for (const RecThemeEntry& t : themes) bytes.append(t.Raw.begin(), t.Raw.end());
    // extra goes after the whole records, which is how a test gets a partial last record.
    WriteFileBytes(data_ + "theme.dat", bytes + extra);
  }
  // An old theme directory holding the named files, each containing its own name.
  std::string OldDir(const std::string& relative, const std::vector<std::string>& files) {
    // File names are appended directly, so relative has to end in a slash when files are given.
    const std::string dir = root_ + relative;
    MakeDirs(dir);
    for (const std::string& f : files) WriteFileBytes(dir + f, "content of " + f);
    return dir;
  }
  std::string Out() const { return out_.Text(); }
  // What a migration of the one theme "Default" prints when everything goes well.
  std::string OneThemeOutput() const {
    return "- Converting theme data (" + root_ + ":" + data_ + ")\n"
           "\n"
           "    - Converting: Default\n"
           "       - Copy theme files (may take a few minutes)\n"
           "       - Updating theme prompts\n"
           "   - Updating/removing old theme data\n"
           "\n" + kConfigLine;
  }
  // The message after << is evaluated only on failure, so the index is not used on an empty
  // vector.
  void TearDown() override { EXPECT_TRUE(confined_.Violations().empty()) << confined_.Violations()[0]; }

  // Members are initialised in this order: confined_ needs install_.Root(), and files_ is built
  // over confined_.
  TempInstallation install_{"1.12 A40"};
  ConfinedPlatform confined_{testing::Posix(), install_.Root()};
  Files files_{confined_};
  CaptureOutput out_;
  std::string root_, data_;
};

// The full good case. The theme name is lower-cased for its directory, file times survive the
// copy, and the program files among the scripts (QEDT.INI, qscc) land in the installation root
// instead of the theme's scripts.
TEST_F(MigrationTest, OneThemeBuildsTheTreeAndRemovesTheOldData) {
  const std::string text = OldDir("old/text/", {"welcome.ans", "logoff.asc"});
  const std::string menus = OldDir("old/menus/", {"main.mnu"});
  const std::string scripts = OldDir("old/scripts/", {"vote.mps", "QEDT.INI", "qscc"});
  SetTime(scripts + "QEDT.INI", kOldTime);
  SetTime(text + "welcome.ans", kOldTime);
  WriteFileBytes(data_ + "Default.txt", "; comment\n001 Hello\n002 Later\n");
  const RecThemeEntry theme = Theme("Default", text, menus, scripts);
  WriteThemes({theme});

  const ProgramEnd end = MigrateThemes(Here(files_));

  EXPECT_EQ(Out(), OneThemeOutput());
  const std::string dir = root_ + "themes/default/";
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{"menus/main.mnu", "prompts.bak", "prompts.txt",
                                                 "scripts/vote.mps", "text/logoff.asc",
                                                 "text/welcome.ans", "theme.ini"}));
  EXPECT_EQ(ReadFileBytes(dir + "text/welcome.ans"), "content of welcome.ans");
  EXPECT_EQ(TimeOf(dir + "text/welcome.ans"), kOldTime);
  EXPECT_EQ(ReadFileBytes(dir + "prompts.bak"), "; comment\n001 Hello\n002 Later\n");
  // 001 equals the line in prompts.dat and the comment is no prompt, so 002 Later is what remains;
  // prompts.bak keeps the whole old file.
  EXPECT_EQ(ReadFileBytes(dir + "prompts.txt"), "002 Later\n\n");
  EXPECT_EQ(ReadFileBytes(dir + "theme.ini"), ThemeIniText(theme));
  EXPECT_EQ(ReadFileBytes(root_ + "QEDT.INI"), "content of QEDT.INI");
  EXPECT_EQ(TimeOf(root_ + "QEDT.INI"), kOldTime);
  EXPECT_EQ(ReadFileBytes(root_ + "qscc"), "content of qscc");
  EXPECT_FALSE(FileExists(text));
  EXPECT_FALSE(FileExists(menus));
  EXPECT_FALSE(FileExists(scripts));
  EXPECT_FALSE(FileExists(data_ + "Default.txt"));
  EXPECT_FALSE(FileExists(data_ + "theme.dat"));
  // No value means that the caller may go on; the stopped runs below give 1.
  EXPECT_FALSE(end.has_value());
}

// Zero records still make the themes directory and remove theme.dat.
TEST_F(MigrationTest, EmptyThemeFile) {
  WriteThemes({});
  (void)MigrateThemes(Here(files_));
  EXPECT_EQ(Out(), "- Converting theme data (" + root_ + ":" + data_ + ")\n\n"
                   "   - Updating/removing old theme data\n\n" + kConfigLine);
  EXPECT_FALSE(FileExists(data_ + "theme.dat"));
  EXPECT_TRUE(FileExists(root_ + "themes"));
}

// An empty name gives no output line and no directory, and the directories the record names stay
// untouched.
TEST_F(MigrationTest, RecordWithoutNameIsLeftAlone) {
  const std::string text = OldDir("t/", {"a"});
  WriteThemes({Theme("", text, text, text)});
  (void)MigrateThemes(Here(files_));
  EXPECT_EQ(Out().find("Converting:"), std::string::npos);
  EXPECT_TRUE(Tree(root_ + "themes").empty());
  EXPECT_TRUE(FileExists(text + "a"));
}

// Both themes must have their copy of the shared directory, so removal has to wait until all
// themes are copied. The second removal then finds the directory gone, and the message adds that
// an earlier theme took it.
TEST_F(MigrationTest, TwoThemesSharingAnOldDirectory) {
  const std::string shared = OldDir("shared/", {"common.ans"});
  const std::string m1 = OldDir("m1/", {}), s1 = OldDir("s1/", {});
  const std::string m2 = OldDir("m2/", {}), s2 = OldDir("s2/", {});
  WriteFileBytes(data_ + "one.txt", "001 x\n");
  WriteFileBytes(data_ + "two.txt", "001 y\n");
  WriteThemes({Theme("one", shared, m1, s1), Theme("two", shared, m2, s2)});
  (void)MigrateThemes(Here(files_));
  EXPECT_EQ(ReadFileBytes(root_ + "themes/one/text/common.ans"), "content of common.ans");
  EXPECT_EQ(ReadFileBytes(root_ + "themes/two/text/common.ans"), "content of common.ans");
  EXPECT_FALSE(FileExists(shared));
  EXPECT_NE(Out().find("   - Updating/removing old theme data\n"
                       "Unable to remove: " + shared + "\n"
                       "You may have subdirectories that need to be manually moved\n"
                       "   (removed already with an earlier theme that shares it: nothing is left to move)\n"),
            std::string::npos) << Out();
}

// The copy takes plain files of the top level, hidden ones included, while the removal erases
// a.ans but leaves .hidden and sub/, so the directory cannot go.
TEST_F(MigrationTest, SubdirectoriesAreNeitherCopiedNorRemoved) {
  const std::string text = OldDir("text/", {"a.ans", ".hidden"});
  OldDir("text/sub/", {"deep.ans"});
  const std::string empty = OldDir("empty/", {});
  WriteFileBytes(data_ + "t.txt", "001 x\n");
  WriteThemes({Theme("t", text, empty, empty)});
  (void)MigrateThemes(Here(files_));
  EXPECT_EQ(Tree(root_ + "themes/t/text/"), (std::vector<std::string>{".hidden", "a.ans"}));
  EXPECT_FALSE(FileExists(text + "a.ans"));
  EXPECT_TRUE(FileExists(text + ".hidden"));  // hidden files are copied, not erased
  EXPECT_TRUE(FileExists(text + "sub/deep.ans"));
  EXPECT_NE(Out().find("Unable to remove: " + text + "\n"
                       "You may have subdirectories that need to be manually moved\n"),
            std::string::npos);
  // The directory is still there: no word of an earlier removal for it.
  EXPECT_EQ(Out().find(text + "\nYou may have subdirectories that need to be manually moved\n   (removed"),
            std::string::npos) << Out();
}

// The directories are copied in the order text, menus, scripts. The missing menus directory stops
// the theme after text, so scripts and prompts.txt are not made, but theme.ini is written and
// theme.dat removed; the old directories and the prompt file stay.
TEST_F(MigrationTest, FailedCopyKeepsTheOldData) {
  const std::string text = OldDir("text/", {"a.ans"});
  const std::string scripts = OldDir("scripts/", {"s.mps"});
  const std::string missing = root_ + "nomenus/";
  WriteFileBytes(data_ + "Broken.txt", "001 x\n");
  WriteThemes({Theme("Broken", text, missing, scripts)});
  (void)MigrateThemes(Here(files_));
  const std::string dir = root_ + "themes/broken/";
  EXPECT_EQ(Out(), "- Converting theme data (" + root_ + ":" + data_ + ")\n\n"
                   "    - Converting: Broken\n"
                   "       - Copy theme files (may take a few minutes)\n"
                   "Directory does not exist: " + missing + " > " + dir + "menus/\n"
                   "Error copying files. You may need to restore backup\n"
                   "       - Updating theme prompts\n"
                   "   - Updating/removing old theme data\n\n" + kConfigLine);
  EXPECT_TRUE(FileExists(dir + "text/a.ans"));
  EXPECT_FALSE(FileExists(dir + "scripts/s.mps"));  // later copies are not tried
  EXPECT_FALSE(FileExists(dir + "prompts.txt"));
  EXPECT_TRUE(FileExists(dir + "theme.ini"));
  EXPECT_TRUE(FileExists(text + "a.ans"));
  EXPECT_TRUE(FileExists(scripts + "s.mps"));
  EXPECT_TRUE(FileExists(data_ + "Broken.txt"));
  EXPECT_FALSE(FileExists(data_ + "theme.dat"));
}

// No np.txt exists in the data directory. The directories themselves can be copied, yet the theme
// counts as failed and keeps its old data.
TEST_F(MigrationTest, MissingPromptFileFailsTheTheme) {
  const std::string text = OldDir("text/", {"a.ans"});
  WriteThemes({Theme("np", text, text, text)});
  (void)MigrateThemes(Here(files_));
  EXPECT_NE(Out().find("Error copying files. You may need to restore backup\n"), std::string::npos);
  EXPECT_TRUE(FileExists(text + "a.ans"));
}

// The good theme alone would have both shared/ and ok/ removed; the bad one names them too, which
// keeps them. Each prompt file still follows its own theme.
TEST_F(MigrationTest, FailedThemeProtectsADirectoryASuccessfulThemeShares) {
  const std::string shared = OldDir("shared/", {"common.ans"});
  const std::string ok = OldDir("ok/", {});
  WriteFileBytes(data_ + "good.txt", "001 x\n");
  WriteFileBytes(data_ + "bad.txt", "001 y\n");
  WriteThemes({Theme("good", shared, ok, ok), Theme("bad", shared, root_ + "missing/", ok)});
  (void)MigrateThemes(Here(files_));
  EXPECT_TRUE(FileExists(shared + "common.ans"));
  EXPECT_TRUE(FileExists(ok));
  EXPECT_FALSE(FileExists(data_ + "good.txt"));
  EXPECT_TRUE(FileExists(data_ + "bad.txt"));
}

// Two records with one name use one prompt file, Same.txt. The failed first record protects it,
// although the second succeeds and its directory other/ is removed.
TEST_F(MigrationTest, FailedThemesPromptFileIsKeptWhenASuccessfulThemeNamesItToo) {
  const std::string text = OldDir("text/", {"a.ans"});
  const std::string other = OldDir("other/", {"b.ans"});
  WriteFileBytes(data_ + "Same.txt", "001 mine\n");
  WriteThemes({Theme("Same", text, root_ + "missing/", text), Theme("Same", other, other, other)});
  (void)MigrateThemes(Here(files_));
  EXPECT_TRUE(FileExists(data_ + "Same.txt"));
  EXPECT_TRUE(FileExists(text + "a.ans"));
  EXPECT_FALSE(FileExists(other));
}

// Blue and BLUE both become themes/blue, so the copies merge, and prompts and theme.ini come from
// the later record. The two prompt files differ in case alone, which needs a case-sensitive file
// system.
TEST_F(MigrationTest, NamesDifferingInCaseShareOneDirectory) {
  const std::string t1 = OldDir("t1/", {"first.ans"}), t2 = OldDir("t2/", {"second.ans"});
  WriteFileBytes(data_ + "Blue.txt", "001 first\n");
  WriteFileBytes(data_ + "BLUE.txt", "001 second\n");
  const RecThemeEntry later = Theme("BLUE", t2, t2, t2, "Later");
  WriteThemes({Theme("Blue", t1, t1, t1, "Earlier"), later});
  (void)MigrateThemes(Here(files_));
  const std::string dir = root_ + "themes/blue/";
  EXPECT_EQ(Tree(root_ + "themes"), (std::vector<std::string>{
      "blue/menus/first.ans", "blue/menus/second.ans", "blue/prompts.bak", "blue/prompts.txt",
      "blue/scripts/first.ans", "blue/scripts/second.ans", "blue/text/first.ans",
      "blue/text/second.ans", "blue/theme.ini"}));
  EXPECT_EQ(ReadFileBytes(dir + "prompts.bak"), "001 second\n");
  EXPECT_EQ(ReadFileBytes(dir + "theme.ini"), ThemeIniText(later));
  // The later theme replaced the earlier one's prompts: its old data is the only full copy.
  EXPECT_TRUE(FileExists(data_ + "Blue.txt"));
  EXPECT_TRUE(FileExists(t1 + "first.ans"));
  EXPECT_FALSE(FileExists(data_ + "BLUE.txt"));
  EXPECT_FALSE(FileExists(t2));
}

// The root serves as text, menus and scripts directory at once. QEDT and qedt.ini would be copied
// from the root to the root, and opening such a target with truncation would empty its own source.
TEST_F(MigrationTest, SiblingProgramFilesInTheRootAreNotCopiedOntoThemselves) {
  WriteFileBytes(root_ + "QEDT", "editor");
  WriteFileBytes(root_ + "qedt.ini", "settings");
  WriteFileBytes(data_ + "r.txt", "001 x\n");
  WriteThemes({Theme("r", root_, root_, root_)});
  (void)MigrateThemes(Here(files_));
  EXPECT_EQ(ReadFileBytes(root_ + "QEDT"), "editor");
  EXPECT_EQ(ReadFileBytes(root_ + "qedt.ini"), "settings");
  EXPECT_TRUE(FileExists(root_ + "themes/r/theme.ini"));
  EXPECT_EQ(Out().find("Error copying"), std::string::npos) << Out();
  const std::string keep = "   - Keeping " + root_ + " (part of the installation)\n";
  EXPECT_NE(Out().find(keep + keep + keep), std::string::npos) << Out();
}

TEST_F(MigrationTest, DirectoriesOfTheInstallationAreKept) {
  const std::string outside = install_.Root();  // an ancestor of the root
  fs::create_directory_symlink(data_, root_ + "datalink");
  const std::string scripts = root_ + "themes/d/scripts/";
  WriteFileBytes(data_ + "d.txt", "001 x\n");
  WriteFileBytes(data_ + "users.dat", "users");
  // Three ways to name a directory in use: through .. and without a slash, through a link, and the
  // new scripts directory of the theme itself.
  WriteThemes({Theme("d", data_ + "../data", root_ + "datalink/", scripts)});
  MakeDirs(scripts);
  WriteFileBytes(scripts + "own.mps", "own");
  (void)MigrateThemes(Here(files_));
  EXPECT_NE(Out().find("   - Keeping " + data_ + "../data (part of the installation)\n"
                       "   - Keeping " + root_ + "datalink/ (part of the installation)\n"
                       "   - Keeping " + scripts + " (part of the installation)\n"),
            std::string::npos) << Out();
  EXPECT_EQ(ReadFileBytes(data_ + "users.dat"), "users");
  EXPECT_EQ(ReadFileBytes(scripts + "own.mps"), "own");
  // Being kept does not stop the copy: the data directory's files are in the new text directory.
  EXPECT_EQ(ReadFileBytes(root_ + "themes/d/text/users.dat"), "users");
  EXPECT_EQ(ReadFileBytes(outside + "outside.txt"), "must stay");
  out_.Clear();
  // Called directly, since the helper must refuse an ancestor of the root and an empty path by
  // itself; the empty one leaves two spaces in the line.
  RemoveOldThemeDirectory(Here(files_), outside);
  RemoveOldThemeDirectory(Here(files_), "");
  EXPECT_EQ(Out(), "   - Keeping " + outside + " (part of the installation)\n"
                   "   - Keeping  (part of the installation)\n");
  EXPECT_EQ(ReadFileBytes(outside + "outside.txt"), "must stay");
}

TEST_F(MigrationTest, UnsafeNamesAreSkipped) {
  const std::string text = OldDir("text/", {"a.ans"});
  // Joined to the data directory, the name ../x with .txt leads to this file, which must survive.
  WriteFileBytes(root_ + "x.txt", "prompts outside the data directory");
  // The length is passed because a plain literal would end at the zero byte; the output then has
  // to repeat that byte too.
  const std::string names[] = {"../x", "a/b", ".", "..", std::string("n\0l", 3)};
  std::vector<RecThemeEntry> themes;
  for (const std::string& n : names) themes.push_back(Theme(n, text, text, text));
  WriteThemes(themes);
  (void)MigrateThemes(Here(files_));
  std::string want = "- Converting theme data (" + root_ + ":" + data_ + ")\n\n";
  for (const std::string& n : names) {
    want += "    - Converting: " + n + "\n       - Unsafe theme name, theme skipped\n";
  }
  EXPECT_EQ(Out(), want + "   - Updating/removing old theme data\n\n" + kConfigLine);
  EXPECT_TRUE(Tree(root_ + "themes").empty());
  // Where ../x would lead from the themes directory.
  EXPECT_FALSE(FileExists(root_ + "x"));
  EXPECT_TRUE(FileExists(text + "a.ans"));
  EXPECT_TRUE(FileExists(root_ + "x.txt"));
}

// The four bytes of tail cannot make a record. The first theme is converted by then, but the run
// ends before the removal step, so all old data is still there.
TEST_F(MigrationTest, PartialRecordIsACriticalError) {
  const std::string text = OldDir("text/", {"a.ans"});
  WriteFileBytes(data_ + "first.txt", "001 x\n");
  WriteThemes({Theme("first", text, text, text)}, "tail");
  const ProgramEnd end = MigrateThemes(Here(files_));
  EXPECT_EQ(Out(), "- Converting theme data (" + root_ + ":" + data_ + ")\n\n"
                   "    - Converting: first\n"
                   "       - Copy theme files (may take a few minutes)\n"
                   "       - Updating theme prompts\n"
                   "Critical error while reading theme.dat\n");
  EXPECT_EQ(end, 1);
  EXPECT_TRUE(FileExists(root_ + "themes/first/theme.ini"));
  EXPECT_TRUE(FileExists(text + "a.ans"));
  EXPECT_TRUE(FileExists(data_ + "first.txt"));
  EXPECT_TRUE(FileExists(data_ + "theme.dat"));
}

TEST_F(MigrationTest, ThemeDirectoryThatCannotBeCreatedEndsTheProgram) {
  WriteFileBytes(root_ + "themes/busy", "a file in the way");
  WriteThemes({Theme("Busy", root_, root_, root_)});
  const ProgramEnd end = MigrateThemes(Here(files_));
  EXPECT_EQ(Out(), "- Converting theme data (" + root_ + ":" + data_ + ")\n\n"
                   "    - Converting: Busy\n"
                   "Unable to create directory structure at: " + root_ + "themes/busy/\n");
  EXPECT_EQ(end, 1);
  EXPECT_TRUE(FileExists(data_ + "theme.dat"));
}

// As in EmptyThemeFile there is no record to convert, but the directory is wanted all the same,
// and its failure ends the run with 1.
TEST_F(MigrationTest, ThemesDirectoryThatCannotBeCreated) {
  WriteFileBytes(root_ + "themes", "a file in the way");
  WriteThemes({});
  const ProgramEnd end = MigrateThemes(Here(files_));
  EXPECT_EQ(Out(), "- Converting theme data (" + root_ + ":" + data_ + ")\n\nCannot create themes directory\n");
  EXPECT_EQ(end, 1);
  EXPECT_TRUE(FileExists(data_ + "theme.dat"));
}

// Unlike the failures above, a missing theme.dat returns no exit code, so the program goes on.
TEST_F(MigrationTest, MissingThemeFile) {
  const ProgramEnd end = MigrateThemes(Here(files_));
  EXPECT_EQ(Out(), "- Converting theme data (" + root_ + ":" + data_ + ")\n\nCannot open themes\n");
  EXPECT_FALSE(end.has_value());
}

// Every file below dir with its content, and every directory.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> contents;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), dir).string();
    // Directories get a marker, so that a removed empty one is noticed; a link to a directory gets
    // it too.
    contents[relative] = it->is_directory() ? "<dir>" : ReadFileBytes(it->path().string());
  }
  return contents;
}

// An old theme directory the removal pass must keep, and the line that says so. The decoy
// tree lies beside the installation (root_ is bbs/ below the temporary directory).
struct KeptDirectory {
  const char* Name;
  // Makes the theme's text directory (its files go into the decoy tree or the installation)
  // and returns it as stored in theme.dat.
  std::function<std::string(const std::string& root, const std::string& decoy)> Make;
  const char* Reason;  // the end of the "Keeping" line
};

class HostileMigrationTest : public MigrationTest {
 protected:
  // mbases.dat in the layout of 1.12 A37 on: one record per directory.
  void WriteMessageBases(const std::vector<std::string>& paths) {
    std::string bytes;
    for (const std::string& path : paths) {
      // A zeroed record of full size, so that the records line up and the fields not set are
      // empty.
      std::string record(message_area_112::kSize, '\0');
      auto* r = reinterpret_cast<uint8_t*>(record.data());
      PutString(r, message_area_112::FileName, "general");
      PutString(r, message_area_112::Path, path);
      bytes += record;
    }
    WriteFileBytes(data_ + "mbases.dat", bytes);
  }
};

// Each directory is named by the theme as its text directory. It must be copied and then kept with
// the reason given, without a change to the decoy or the message bases, while the plain menus
// directory beside it is removed.
TEST_F(HostileMigrationTest, DirectoriesOutsideOrOfAMessageBaseAreCopiedAndKept) {
  const KeptDirectory cases[] = {
      {"outside", [](auto&, auto& decoy) { return decoy; }, "outside the installation"},
      {"outside through ..", [](auto& root, auto&) { return root + "../decoy/"; }, "outside the installation"},
      {"link to outside",
       [](auto& root, auto& decoy) {
         fs::create_directory_symlink(decoy, root + "link");
         return root + "link/";
       },
       "outside the installation"},
      {"link to outside, no slash",
       [](auto& root, auto& decoy) {
         fs::create_directory_symlink(decoy, root + "link");
         // Without the slash the path names the link itself, so the check has to resolve it to see
         // that it leads outside.
         return root + "link";
       },
       "outside the installation"},
      {"message base directory", [](auto& root, auto&) { return root + "msgs/general/"; }, "part of the installation"},
      {"above a message base directory", [](auto& root, auto&) { return root + "msgs/"; },
       "part of the installation"},
      {"message base outside the installation", [](auto& root, auto&) { return root + "../far/base/"; },
       "part of the installation"},
  };
  for (const KeptDirectory& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from an empty installation; a link left by the case before would make the
    // next creation throw.
    fs::remove_all(root_);
    const std::string decoy = install_.Root() + "decoy/", far = install_.Root() + "far/";
    fs::remove_all(decoy);
    fs::remove_all(far);
    MakeDirs(data_);
    WriteFileBytes(data_ + "prompts.dat", "001 Hello\n");
    MakeDirs(decoy);
    WriteFileBytes(decoy + "passwd", "decoy");
    MakeDirs(far + "base/");
    WriteFileBytes(far + "base/general.jhr", "headers");
    const std::string base = OldDir("msgs/general/", {"general.jhr", "general.jdt"});
    WriteFileBytes(root_ + "msgs/readme.txt", "bases");
    // One base lies inside the installation and one outside; the second is reported as part of the
    // installation although it is not below the root.
    WriteMessageBases({base, far + "base/"});
    const auto decoyBefore = Contents(decoy);
    const auto farBefore = Contents(far);
    const auto basesBefore = Contents(root_ + "msgs/");
    const std::string text = c.Make(root_, decoy);
    const std::string menus = OldDir("menus/", {"main.mnu"});
    WriteFileBytes(data_ + "t.txt", "001 x\n");
    WriteThemes({Theme("t", text, menus, menus)});
    out_.Clear();

    const ProgramEnd end = MigrateThemes(Here(files_));

    // menus is named twice in the record: the first removal succeeds without a word, and the
    // second finds it gone and says so.
    EXPECT_NE(Out().find("   - Updating/removing old theme data\n"
                         "   - Keeping " + text + " (" + c.Reason + ")\n"
                         "Unable to remove: " + menus + "\n"),
              std::string::npos) << Out();
    EXPECT_EQ(Out().find("Error copying"), std::string::npos) << Out();
    EXPECT_EQ(Contents(decoy), decoyBefore);
    EXPECT_EQ(Contents(far), farBefore);
    EXPECT_EQ(Contents(root_ + "msgs/"), basesBefore);
    EXPECT_FALSE(Tree(root_ + "themes/t/text/").empty());
    EXPECT_FALSE(FileExists(menus));
    EXPECT_FALSE(FileExists(data_ + "t.txt"));
    EXPECT_FALSE(end.has_value());
  }
}

// A link planted where the first pass writes, and how the run ends.
struct PlantedLink {
  const char* Name;
  std::function<void(const std::string& root, const std::string& decoy)> Plant;
  std::string Message;  // follows the root path in the output
  std::optional<int> Exit;
  // False where the theme succeeds in spite of the links, so that its old directories are removed.
  bool OldDataKept = true;
};

// A link to the decoy stands where the run would create a directory or file. Following it would
// write into the decoy, so its contents must be the same afterwards, whether the run ends, the
// theme fails or the link is replaced.
TEST_F(HostileMigrationTest, LinksWhereTheFirstPassWritesAreNotFollowedOut) {
  auto link = [](const std::string& target, const std::string& name) {
    fs::create_directories(fs::path(name).parent_path());
    fs::create_symlink(target, name);
  };
  const PlantedLink cases[] = {
      {"theme directory", [&](auto& root, auto& decoy) { link(decoy, root + "themes/t"); },
       "Unable to create directory structure at: {ROOT}themes/t/\n", 1},
      {"text directory", [&](auto& root, auto& decoy) { link(decoy, root + "themes/t/text"); },
       "Unable to create directory structure at: {ROOT}themes/t/\n", 1},
      {"a copied file", [&](auto& root, auto& decoy) { link(decoy + "passwd", root + "themes/t/text/a.ans"); },
       "Cannot copy {ROOT}text/a.ans\nError copying files. You may need to restore backup\n", std::nullopt},
      {"a sibling program file in the root", [&](auto& root, auto& decoy) { link(decoy + "passwd", root + "QEDT"); },
       "Cannot copy {ROOT}scripts/QEDT\nError copying files. You may need to restore backup\n", std::nullopt},
      {"the theme's own files",
       [&](auto& root, auto& decoy) {
         // Here the links give way to the theme's real files and the theme succeeds.
         for (const char* own : {"theme.ini", "prompts.txt", "prompts.bak"}) {
           link(decoy + "passwd", root + "themes/t/" + own);
         }
       },
       "   - Updating/removing old theme data\n", std::nullopt, false},
  };
  for (const PlantedLink& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string decoy = install_.Root() + "decoy/";
    fs::remove_all(root_);
    fs::remove_all(decoy);
    MakeDirs(data_);
    MakeDirs(decoy);
    WriteFileBytes(decoy + "passwd", "root:x:0:0");
    WriteFileBytes(data_ + "prompts.dat", "001 Hello\n");
    WriteFileBytes(data_ + "t.txt", "001 Mine\n");
    const std::string text = OldDir("text/", {"a.ans"});
    const std::string scripts = OldDir("scripts/", {"QEDT"});
    WriteThemes({Theme("t", text, text, scripts)});
    c.Plant(root_, decoy);
    const auto decoyBefore = Contents(decoy);
    out_.Clear();

    const ProgramEnd end = MigrateThemes(Here(files_));

    std::string message = c.Message;
    // Six is the length of {ROOT}, which occurs at most once in a message.
    if (const size_t at = message.find("{ROOT}"); at != std::string::npos) message.replace(at, 6, root_);
    EXPECT_NE(Out().find(message), std::string::npos) << Out();
    EXPECT_EQ(end, c.Exit);
    EXPECT_EQ(Contents(decoy), decoyBefore);
    EXPECT_EQ(FileExists(text + "a.ans"), c.OldDataKept);
  }
  // Looks at what the last case of the table left, so the theme's own files have to stay last.
  const std::string dir = root_ + "themes/t/";
  EXPECT_EQ(ReadFileBytes(dir + "prompts.bak"), "001 Mine\n");
  EXPECT_EQ(ReadFileBytes(dir + "theme.ini").find("root:x"), std::string::npos);
  EXPECT_FALSE(fs::is_symlink(dir + "theme.ini"));
}

TEST_F(HostileMigrationTest, UnreadableMessageBaseFileKeepsEveryOldDirectory) {
  const std::string text = OldDir("text/", {"a.ans"});
  WriteFileBytes(data_ + "t.txt", "001 x\n");
  WriteThemes({Theme("t", text, text, text)});
  WriteMessageBases({root_ + "msgs/"});
  // Built over Posix() directly, so this run is not watched by confined_.
  testing::FaultPlatform faults(testing::Posix());
  Files files(faults);
  // Zero makes the first read of mbases.dat fail. The text directory is no message base, so only
  // the unreadable list can explain that it is kept.
  faults.FailReadsAfter("mbases.dat", 0);
  (void)MigrateThemes(Here(files));
  EXPECT_NE(Out().find("   - Keeping " + text + " (part of the installation)\n"), std::string::npos) << Out();
  EXPECT_TRUE(FileExists(text + "a.ans"));
  EXPECT_TRUE(FileExists(root_ + "themes/t/text/a.ans"));
}

// The lock, the journal path file and the journal directory lie in the root, which the theme names
// as text and menus, and must not be copied with them.
TEST_F(HostileMigrationTest, OwnFilesOfTheProgramInTheRootAreNoThemeFiles) {
  WriteFileBytes(root_ + kRunLockName, "");
  WriteFileBytes(root_ + kOwnFilePrefix + std::string("journal-path"), root_ + "tarpon-update.journal/");
  MakeDirs(root_ + kOwnFilePrefix + std::string("journal/"));
  WriteFileBytes(root_ + "welcome.ans", "welcome");
  // The same prefix in another directory marks nothing special: this file is copied to scripts.
  const std::string text = OldDir("text/", {std::string(kOwnFilePrefix) + "notes"});
  WriteFileBytes(data_ + "r.txt", "001 x\n");
  WriteThemes({Theme("r", root_, root_, text)});
  (void)MigrateThemes(Here(files_));
  EXPECT_EQ(Tree(root_ + "themes/r/"), (std::vector<std::string>{
      "menus/welcome.ans", "prompts.bak", "prompts.txt", "scripts/tarpon-update.notes", "text/welcome.ans",
      "theme.ini"}));
  EXPECT_TRUE(FileExists(root_ + kRunLockName));
  EXPECT_EQ(Out().find("Error copying"), std::string::npos) << Out();
}

class CopyThemeDirectoryTest : public MigrationTest {};

TEST_F(CopyThemeDirectoryTest, MissingDirectoriesAreNamedAsPassed) {
  OldDir("dst", {});
  // First the source is missing, then the destination; both are refused with the same line and the
  // paths unchanged.
  EXPECT_FALSE(CopyThemeDirectory(testing::RunOn(files_, Installation(root_, Here(files_).Paths().DataPath())), root_ + "nope", root_ + "dst"));
  EXPECT_FALSE(CopyThemeDirectory(testing::RunOn(files_, Installation(root_, Here(files_).Paths().DataPath())), root_ + "dst", root_ + "nope"));
  EXPECT_EQ(Out(), "Directory does not exist: " + root_ + "nope > " + root_ + "dst\n"
                   "Directory does not exist: " + root_ + "dst > " + root_ + "nope\n");
}

// With a root, QSCC would go there; an empty root leaves no such place, so it lands beside x.
TEST_F(CopyThemeDirectoryTest, EmptyRootSendsSiblingFilesToTheDestination) {
  const std::string src = OldDir("src/", {"QSCC", "x"});
  const std::string dst = OldDir("dst/", {});
  EXPECT_TRUE(CopyThemeDirectory(testing::RunOn(files_, Installation("", Here(files_).Paths().DataPath())), src, dst));
  EXPECT_EQ(Tree(dst), (std::vector<std::string>{"QSCC", "x"}));
  EXPECT_EQ(Out(), "");
}

TEST_F(CopyThemeDirectoryTest, DanglingLinkCannotBeCopiedAndPipesAreSkipped) {
  const std::string src = OldDir("src/", {});
  const std::string dst = OldDir("dst/", {});
  // A plain open of a pipe for reading blocks until a writer comes, so a copy that did not skip it
  // would hang.
  ASSERT_EQ(::mkfifo((src + "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(CopyThemeDirectory(testing::RunOn(files_, Installation(root_, Here(files_).Paths().DataPath())), src, dst));
  EXPECT_TRUE(Tree(dst).empty());
  // Added after the first call, so that the pipe and the link are judged apart.
  fs::create_symlink(root_ + "gone", src + "dangling");
  EXPECT_FALSE(CopyThemeDirectory(testing::RunOn(files_, Installation(root_, Here(files_).Paths().DataPath())), src, dst));
  EXPECT_EQ(Out(), "Cannot copy " + src + "dangling\n");
}

// The destination is first the source itself through a link, then a directory holding a hard link
// to the source file. Truncating the target would empty the source in both cases, so the content
// is read back.
TEST_F(CopyThemeDirectoryTest, SameDirectoryAndSameFileCountAsCopied) {
  const std::string src = OldDir("src/", {"keep.ans"});
  fs::create_directory_symlink(src, root_ + "alias");
  EXPECT_TRUE(CopyThemeDirectory(testing::RunOn(files_, Installation(root_, Here(files_).Paths().DataPath())), src, root_ + "alias"));
  const std::string dst = OldDir("dst/", {});
  ASSERT_EQ(::link((src + "keep.ans").c_str(), (dst + "keep.ans").c_str()), 0);
  EXPECT_TRUE(CopyThemeDirectory(testing::RunOn(files_, Installation(root_, Here(files_).Paths().DataPath())), src, dst));
  EXPECT_EQ(ReadFileBytes(src + "keep.ans"), "content of keep.ans");
  EXPECT_EQ(Out(), "");
}

// Neither path ends in a slash. The removal of plain has to join its file names with one and
// prints nothing; nested stays because of sub/, and its path is printed as passed.
TEST_F(CopyThemeDirectoryTest, RemoveAddsTheSlashButPrintsThePathAsStored) {
  const std::string plain = root_ + "plain";
  OldDir("plain/", {"a", "b"});
  RemoveOldThemeDirectory(Here(files_), plain);
  EXPECT_FALSE(FileExists(plain));
  OldDir("nested/sub/", {"a"});
  RemoveOldThemeDirectory(Here(files_), root_ + "nested");
  EXPECT_EQ(Out(), "Unable to remove: " + root_ + "nested\n"
                   "You may have subdirectories that need to be manually moved\n");
}

// Progress goes to standard error, which the terminal collects, so the console text must equal
// that of a run without a terminal. The clock step makes time pass between readings although the
// copies are quick.
TEST_F(MigrationTest, ProgressOfTheCopiesOnATerminalLeavesTheOutputAsItIs) {
  const std::string text = OldDir("old/text/", {"a.ans", "b.ans", "c.ans"});
  const std::string menus = OldDir("old/menus/", {"main.mnu"});
  const std::string scripts = OldDir("old/scripts/", {"vote.mps"});
  WriteFileBytes(data_ + "Default.txt", "001 Hello\n");
  WriteThemes({Theme("Default", text, menus, scripts)});
  testing::TerminalPlatform terminal(confined_, true, 600);  // each reading of the clock: 0.6 s later
  Files files(terminal);
  CaptureOutput out(terminal);
  (void)MigrateThemes(Here(files));
  EXPECT_EQ(out.Text(), OneThemeOutput());
  const std::string& shown = terminal.ErrorText();
  EXPECT_NE(shown.find("Copying themes: 0 of 1 themes"), std::string::npos) << shown;
  // The last three bytes are the terminal sequence that erases to the end of the line, so no
  // progress is left showing.
  EXPECT_EQ(shown.substr(shown.size() - 3), "\x1b[K") << "erased at the end";
  EXPECT_EQ(ReadFileBytes(root_ + "themes/default/text/c.ans"), "content of c.ans");
}

}  // namespace
}  // namespace tarpon
