// Whole runs of the updater on the smallest sample installation whose theme record names an
// old directory the migration must not empty: one outside the installation (a decoy tree
// beside it, directly or through a link), a message base's directory, or the root with the
// program's own files in it; and a themes directory that cannot be created.
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "convert/base_layouts.h"
#include "journal/own_files.h"
#include "support/record.h"
#include "tests/chain/chain_fixture.h"
#include "theme/theme_layout.h"

namespace tarpon::chain {
namespace {

namespace fs = std::filesystem;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Every file and directory below dir, with the content of each file.
Snapshot TreeOf(const std::string& dir) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    snapshot[relative] = entry.is_directory() ? "<dir>" : ReadFileBytes(entry.path().string());
  }
  return snapshot;
}

// The names of the plain files of one directory (none when it is gone).
std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_directory()) names.insert(it->path().filename().string());
  }
  return names;
}

class HostileThemeTest : public ChainTest {
 protected:
  HostileThemeTest() {
    options_.Users = 1;
    options_.MessageBases = 1;
    options_.FileAreas = 1;
    options_.FilesPerArea = 1;
    options_.Themes = 1;
    WriteFileBytes(decoy_.Path() + "passwd", "root:x:0:0");
    fs::create_directories(decoy_.Path() + "keys");
    WriteFileBytes(decoy_.Path() + "keys/id", "secret");
  }

  // Stores path as the TextPath of the only theme (theme.dat holds 768-byte records at 1.10 A11).
  void SetThemeTextPath(const std::string& path) {
    std::string themes = ReadFileBytes(Data() + "theme.dat");
    ASSERT_EQ(themes.size(), theme_entry_768::kSize);
    PutString(reinterpret_cast<uint8_t*>(themes.data()), theme_entry_768::TextPath, path);
    WriteFileBytes(Data() + "theme.dat", themes);
  }
  std::string ThemeName() const {
    const std::string themes = ReadFileBytes(Data() + "theme.dat");
    return LowerText(GetString(reinterpret_cast<const uint8_t*>(themes.data()), theme_entry_768::FileName));
  }
  std::string MessageBaseDirectory() const {
    const std::string bases = ReadFileBytes(Data() + "mbases.dat");
    return GetString(reinterpret_cast<const uint8_t*>(bases.data()), legacy_message_area::Path);
  }

  testing::TempDir decoy_;  // beside the installation, outside it
};

// One old text directory the run copies and keeps, and why.
struct KeptCase {
  const char* Name;
  // Prepares the directory and returns it, from the root, the decoy and the message base's directory.
  std::function<std::string(const std::string&, const std::string&, const std::string&)> TextPath;
  const char* Reason;
};

TEST_F(HostileThemeTest, OldDirectoriesOutsideOrOfTheInstallationAreCopiedAndKept) {
  const KeptCase cases[] = {
      {"outside", [](auto&, auto& decoy, auto&) { return decoy; }, "outside the installation"},
      {"a link to outside",
       [](auto& root, auto& decoy, auto&) {
         fs::create_directory_symlink(decoy, root + "text/outside");
         return root + "text/outside/";
       },
       "outside the installation"},
      {"a message base's directory", [](auto&, auto&, auto& base) { return base; }, "part of the installation"},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Wipe();
    ASSERT_NO_FATAL_FAILURE(Build());
    const std::string base = MessageBaseDirectory();
    const std::string text = c.TextPath(Root(), decoy_.Path(), base);
    ASSERT_NO_FATAL_FAILURE(SetThemeTextPath(text));
    const Snapshot decoy = TreeOf(decoy_.Path());
    const std::string theme = ThemeName();
    const std::set<std::string> baseFiles = FileNames(base);

    EXPECT_EQ(Run(), 0) << output_;

    EXPECT_NE(output_.find("   - Updating/removing old theme data\n"
                           "   - Keeping " + text + " (" + c.Reason + ")\n"),
              std::string::npos) << output_;
    EXPECT_EQ(output_.find("Error copying"), std::string::npos) << output_;
    EXPECT_EQ(DataVersionOnDisk(), "1.12 A47");
    EXPECT_TRUE(TreeOf(decoy_.Path()) == decoy);
    const std::set<std::string> copied = FileNames(Root() + "themes/" + theme + "/text/");
    for (const std::string& name : FileNames(text)) EXPECT_EQ(copied.count(name), 1u) << name;
    EXPECT_FALSE(baseFiles.empty());
    for (const std::string& name : baseFiles) EXPECT_TRUE(FileExists(base + name)) << name;
  }
}

TEST_F(HostileThemeTest, TheProgramsOwnFilesInTheRootAreNoThemeFiles) {
  ASSERT_NO_FATAL_FAILURE(Build());
  const std::string own[] = {kRunLockName, std::string(kOwnFilePrefix) + "journal-path"};
  for (const std::string& name : own) WriteFileBytes(Root() + name, Root() + "tarpon-update.journal/");
  ASSERT_NO_FATAL_FAILURE(SetThemeTextPath(Root()));
  const std::string text = Root() + "themes/" + ThemeName() + "/text/";

  EXPECT_EQ(Run(), 0) << output_;

  EXPECT_NE(output_.find("   - Keeping " + Root() + " (part of the installation)\n"), std::string::npos)
      << output_;
  EXPECT_TRUE(FileExists(text + "tarpon.dat"));
  for (const std::string& name : own) EXPECT_FALSE(FileExists(text + name)) << name;
  // The run took the lock file as its own and removed it at its end; the other stays.
  EXPECT_FALSE(FileExists(Root() + kRunLockName));
  EXPECT_TRUE(FileExists(Root() + kOwnFilePrefix + "journal-path"));
}

TEST_F(HostileThemeTest, ThemesDirectoryThatCannotBeCreatedStopsTheRunUnstamped) {
  ASSERT_NO_FATAL_FAILURE(Build());
  WriteFileBytes(Root() + "themes", "a file in the way");
  const std::string theme = ThemeName();

  EXPECT_EQ(Run(), 1);

  EXPECT_NE(output_.find("\n\nCannot create themes directory\n"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("Complete!"), std::string::npos) << output_;
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A40");
  EXPECT_TRUE(FileExists(Data() + "theme.dat"));
  fs::remove(Root() + "themes");
  EXPECT_EQ(Run(), 0) << output_;
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A47");
  EXPECT_TRUE(FileExists(Root() + "themes/" + theme + "/theme.ini"));
}

}  // namespace
}  // namespace tarpon::chain
