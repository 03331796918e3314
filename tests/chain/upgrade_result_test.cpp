// A stored 1.10 A11 sample through all eight steps in one run, checked file by file against
// what the sample builder put in.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "convert/config_layout.h"
#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/message_bases.h"
#include "convert/scan_settings.h"
#include "convert/servers.h"
#include "convert/users.h"
#include "support/record.h"
#include "support/strings.h"
#include "tests/chain/chain_fixture.h"

namespace tarpon::chain {
namespace {

namespace fs = std::filesystem;
using testing::FileExists;
using testing::FileSize;
using testing::ReadFileBytes;

// The pointer is good only while the string lives unchanged, so callers keep each file's contents
// in a named local instead of passing a temporary from ReadFileBytes.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Each test gets its own build, snapshot and full run through SetUp, so no test depends on what
// another did to the tree. The tests then work out the expected values by calling the sample
// generators again with the same options_ and paths_, which holds only as long as those generators
// give the same result for the same index.
class UpgradedSampleTest : public ChainTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside Build returns only from Build. The wrapper makes SetUp stop as
    // well, so the chain is not run on a half-built sample.
    ASSERT_NO_FATAL_FAILURE(Build());
    // This has to come before Run, because the record counts of the old files can't be read once
    // the run has converted them.
    before_ = Take(false);
    // The code is kept, not asserted here, so the file checks still run and show what is wrong in
    // the tree when the run reports a failure.
    exitCode_ = Run();
  }
  // Records of a data file before the run.
  size_t RecordsBefore(const std::string& name, size_t size) const {
    // Snapshot keys are paths relative to the root, hence the "data/" prefix. A name that isn't in
    // the snapshot makes at() throw, which fails the test instead of counting as zero records.
    return before_.at("data/" + name).size() / size;
  }

  Snapshot before_;
  // Starts as a value that can't be taken for a successful run.
  int exitCode_ = -1;
};

TEST_F(UpgradedSampleTest, EndsAtTheLatestRevisionWithTheWideConfiguration) {
  EXPECT_EQ(exitCode_, 0) << output_;
  const std::string config = ReadFileBytes(Root() + "tarpon.dat");
  // Fatal because the getters below read at fixed offsets of the wide layout and would run past
  // the end of a shorter buffer.
  ASSERT_EQ(config.size(), config_8192::kSize);
  EXPECT_EQ(GetString(Bytes(config), config_8192::DataVersion), "1.12 A47");
  EXPECT_EQ(GetString(Bytes(config), config_8192::RootPath), Root());
  EXPECT_EQ(GetString(Bytes(config), config_8192::DataPath), Data());
  EXPECT_EQ(GetString(Bytes(config), config_8192::ThemePath), Root() + "themes/");
  EXPECT_EQ(GetString(Bytes(config), config_8192::AttachPath), Root() + "attach/");
  EXPECT_EQ(GetString(Bytes(config), config_8192::DefaultTheme), "default");
}

TEST_F(UpgradedSampleTest, EveryRecordFileHasTheNewSizeAndTheSameRecords) {
  struct Case {
    const char* Name;
    size_t OldSize;
    size_t NewSize;
  };
  // OldSize turns the snapshot's byte count into a record count and NewSize turns that count into
  // the expected file size, so a record lost, added or left at its old size shows up.
  const Case cases[] = {{"users.dat", legacy_user::kSize, user_112::kSize},
                        {"mbases.dat", legacy_message_area::kSize, message_area_112::kSize},
                        {"fbases.dat", legacy_file_area::kSize, file_area_112::kSize},
                        {"event.dat", legacy_event_entry::kSize, event_entry_112::kSize},
                        {"servers.dat", legacy_server_entry::kSize, server_entry_112::kSize},
                        {"groups_g.dat", group_entry_a10::kSize, group_entry_a46::kSize},
                        {"groups_f.dat", group_entry_a10::kSize, group_entry_a46::kSize}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t records = RecordsBefore(c.Name, c.OldSize);
    // Without this an empty file would pass the size check below as 0 == 0.
    EXPECT_GT(records, 0u);
    EXPECT_EQ(FileSize(Data() + c.Name), static_cast<int64_t>(records * c.NewSize));
  }
}

TEST_F(UpgradedSampleTest, UsersKeepTheirIndexNameAndDatesAndGetDerivedKeys) {
  const std::string users = ReadFileBytes(Data() + "users.dat");
  ASSERT_EQ(users.size(), options_.Users * user_112::kSize);
  const uint8_t zeros[16] = {};
  for (uint32_t i = 0; i < options_.Users; ++i) {
    SCOPED_TRACE("user " + std::to_string(i + 1));
    // The expected user is generated again from its index, so record i must still be user i: a run
    // that reordered the users would fail here.
    const sample::SampleUser u = sample::MakeUser(options_, i);
    const uint8_t* r = Bytes(users) + i * user_112::kSize;
    EXPECT_EQ(Get32(r, user_112::PermIndex), u.PermIndex);
    EXPECT_EQ(GetString(r, user_112::Text109), u.Handle);
    EXPECT_EQ(GetString(r, user_112::Text140), u.RealName);
    EXPECT_EQ(GetI32(r, user_112::DateDay1), JulianOf(u.BirthDate.Date)) << u.BirthDate.Text;
    // A last call that is not a valid date is expected as day 0; only valid ones go through
    // JulianOf.
    EXPECT_EQ(GetI32(r, user_112::DateDay2), u.LastCall.Valid ? JulianOf(u.LastCall.Date) : 0);
    EXPECT_EQ(Get32(r, user_112::UnixTime1), UnixOf(u.FirstOn));
    EXPECT_EQ(Get32(r, user_112::UnixTime2), UnixOf(u.LastOn));
    // The derived block is tested by verifying the known password against it, not by comparing
    // bytes. The next check makes sure the old password field was blanked too.
    EXPECT_TRUE(VerifiesPassword(r + user_112::PasswordBlock.Offset, u.Password)) << u.Password;
    EXPECT_EQ(std::memcmp(r + user_112::LegacyPassword.Offset, zeros, sizeof(zeros)), 0);
  }
}

TEST_F(UpgradedSampleTest, BasesKeepTheirNamesAndServersGetTheWebRoot) {
  const std::string mbases = ReadFileBytes(Data() + "mbases.dat");
  for (uint32_t i = 0; i < options_.MessageBases; ++i) {
    const sample::SampleMessageBase b = sample::MakeMessageBase(options_, paths_, i);
    const uint8_t* r = Bytes(mbases) + i * message_area_112::kSize;
    EXPECT_EQ(GetString(r, message_area_112::FileName), b.FileName);
    EXPECT_EQ(GetString(r, message_area_112::Path), b.Path);
    EXPECT_EQ(GetString(r, message_area_112::Name), b.Name);
    EXPECT_EQ(Get8(r, message_area_112::ScanDefault1), b.ScanDefault1);
  }
  const std::string fbases = ReadFileBytes(Data() + "fbases.dat");
  for (uint32_t i = 0; i < options_.FileAreas; ++i) {
    const sample::SampleFileArea a = sample::MakeFileArea(options_, i);
    const uint8_t* r = Bytes(fbases) + i * file_area_112::kSize;
    EXPECT_EQ(GetString(r, file_area_112::FileName), a.FileName);
    EXPECT_EQ(GetString(r, file_area_112::Name), a.Name);
    EXPECT_EQ(Get8(r, file_area_112::ScanDefault), a.ScanDefault);
  }
  const std::string servers = ReadFileBytes(Data() + "servers.dat");
  // The bound stops before a partial record at the end. The number of servers is checked by
  // EveryRecordFileHasTheNewSizeAndTheSameRecords.
  for (size_t at = 0; at + server_entry_112::kSize <= servers.size(); at += server_entry_112::kSize) {
    EXPECT_EQ(GetString(Bytes(servers) + at, server_entry_112::WebRoot), Root() + "webroot/");
  }
}

TEST_F(UpgradedSampleTest, LastReadRecordsNameTheirReadersByPermIndex) {
  for (uint32_t i = 0; i < options_.MessageBases; ++i) {
    const sample::SampleMessageBase b = sample::MakeMessageBase(options_, paths_, i);
    SCOPED_TRACE(b.FileName);
    const std::string jlr = ReadFileBytes(b.Path + b.FileName + ".jlr");
    // Records whose reader no longer exists are counted too: they stay in place with a user ID of
    // -1 and are not dropped.
    ASSERT_EQ(jlr.size(), b.LastReads.size() * last_read_entry::kSize);
    for (size_t k = 0; k < b.LastReads.size(); ++k) {
      const sample::SampleLastRead& e = b.LastReads[k];
      const uint8_t* r = Bytes(jlr) + k * last_read_entry::kSize;
      // User numbers start at 1 and generator indexes at 0. With 3 users, reader 3 maps to
      // MakeUser index 2, while readers 0 and 4 are outside the range and give -1.
      const bool exists = e.UserNumber >= 1 && e.UserNumber <= static_cast<int32_t>(options_.Users);
      const int32_t expected =
          exists ? static_cast<int32_t>(sample::MakeUser(options_, e.UserNumber - 1).PermIndex) : -1;
      EXPECT_EQ(GetI32(r, last_read_entry::UserID), expected) << "reader " << e.UserNumber;
      EXPECT_EQ(Get32(r, last_read_entry::UserCRC), e.UserCrc);
      EXPECT_EQ(Get32(r, last_read_entry::LastReadMsg), e.LastRead);
      EXPECT_EQ(Get32(r, last_read_entry::HighReadMsg), e.HighRead);
    }
  }
}

TEST_F(UpgradedSampleTest, MessageScanFilesHoldOneRecordPerUserByPermIndex) {
  for (uint32_t i = 0; i < options_.MessageBases; ++i) {
    const sample::SampleMessageBase b = sample::MakeMessageBase(options_, paths_, i);
    SCOPED_TRACE(b.FileName);
    const std::string scn = ReadFileBytes(b.Path + b.FileName + ".scn");
    // The file must hold a record for every user, even where the sample stored only the first
    // ScanRecords of them.
    ASSERT_EQ(scn.size(), options_.Users * message_scan_a19::kSize);
    for (uint32_t u = 0; u < options_.Users; ++u) {
      const uint8_t* r = Bytes(scn) + u * message_scan_a19::kSize;
      sample::SampleMessageScan want{b.ScanDefault1, b.ScanDefault2};
      // Users past the stored records get the base's defaults. A default of 2 then overrides even
      // a stored mode: with ScanDefault1 at 2 a stored 0 is expected as 2, with ScanDefault1 at 1
      // it stays 0.
      if (u < b.ScanRecords) want = sample::MessageScanOf(options_, i, u);
      if (b.ScanDefault1 == 2) want.ScanMode1 = 2;
      if (b.ScanDefault2 == 2) want.ScanMode2 = 2;
      EXPECT_EQ(Get32(r, message_scan_a19::PermIndex), sample::MakeUser(options_, u).PermIndex);
      EXPECT_EQ(Get8(r, message_scan_a19::ScanMode1), want.ScanMode1) << "user " << u + 1;
      EXPECT_EQ(Get8(r, message_scan_a19::ScanMode2), want.ScanMode2) << "user " << u + 1;
    }
  }
}

TEST_F(UpgradedSampleTest, FileScanFilesHoldOneRecordPerUserByPermIndex) {
  // Records added by the run are expected to carry the fixture's fixed time as their scan date, so
  // the comparison is exact and does not depend on the real clock.
  DateTime now;
  const LocalTime fixed = FixedNow();
  now.Year = static_cast<uint16_t>(fixed.Year);
  now.Month = static_cast<uint16_t>(fixed.Month);
  now.Day = static_cast<uint16_t>(fixed.Day);
  now.Hour = static_cast<uint16_t>(fixed.Hour);
  now.Minute = static_cast<uint16_t>(fixed.Minute);
  now.Second = static_cast<uint16_t>(fixed.Second);
  for (uint32_t i = 0; i < options_.FileAreas; ++i) {
    const sample::SampleFileArea a = sample::MakeFileArea(options_, i);
    SCOPED_TRACE(a.FileName);
    const std::string scn = ReadFileBytes(Data() + a.FileName + ".scn");
    ASSERT_EQ(scn.size(), options_.Users * file_scan_a19::kSize);
    for (uint32_t u = 0; u < options_.Users; ++u) {
      const uint8_t* r = Bytes(scn) + u * file_scan_a19::kSize;
      // For an added record a default of 2 becomes mode 1, while other values pass through. Unlike
      // in the message scan files, a stored record is expected unchanged, even where the area's
      // default is 2.
      sample::SampleFileScan want{static_cast<uint8_t>(a.ScanDefault == 2 ? 1 : a.ScanDefault),
                                  PackDosDateTime(now)};
      if (u < a.ScanRecords) want = sample::FileScanOf(options_, i, u);
      EXPECT_EQ(Get32(r, file_scan_a19::PermIndex), sample::MakeUser(options_, u).PermIndex);
      EXPECT_EQ(Get8(r, file_scan_a19::ScanMode), want.ScanMode) << "user " << u + 1;
      EXPECT_EQ(Get32(r, file_scan_a19::ScanDate), want.ScanDate) << "user " << u + 1;
    }
  }
}

TEST_F(UpgradedSampleTest, EveryFileAreaIndexHoldsTheCrcOfEachUpperCasedName) {
  for (uint32_t i = 0; i < options_.FileAreas; ++i) {
    const sample::SampleFileArea a = sample::MakeFileArea(options_, i);
    SCOPED_TRACE(a.FileName);
    const std::string dfx = ReadFileBytes(Data() + a.FileName + ".dfx");
    // The index is a bare array of 8-byte values without a header, in the order of the area's
    // files: the entry for f = 3 starts at byte 24.
    ASSERT_EQ(dfx.size(), options_.FilesPerArea * 8u);
    for (uint32_t f = 0; f < options_.FilesPerArea; ++f) {
      const std::string name = sample::FileNameOf(options_, i, f);
      EXPECT_EQ(Load64(Bytes(dfx) + 8 * f), BitwiseCrc64(UpperText(name))) << name;
    }
  }
}

// The reduced prompt file the theme should end with: its differing lines in number order.
std::string ReducedPrompts(const sample::SampleTheme& theme) {
  std::string text;
  // Nothing is sorted here: the order is that of Differences itself. A theme without differences
  // gives an empty file.
  for (const auto& [number, line] : theme.Differences) text += line + "\n";
  return text;
}

// Looks only for the files listed, so a file that must be absent needs its own check, as the
// caller does for the sibling file.
void ExpectFiles(const std::string& dir, const std::vector<sample::SampleThemeFile>& files) {
  for (const sample::SampleThemeFile& f : files) {
    EXPECT_EQ(ReadFileBytes(dir + f.Name), f.Content) << dir + f.Name;
  }
}

TEST_F(UpgradedSampleTest, EveryThemeHasItsOwnTree) {
  // Theme 0 owns the script directory that other themes may share; its files are the expected
  // content for each theme with SharesScripts set.
  const sample::SampleTheme owner = sample::MakeTheme(options_, paths_, 0);
  for (uint32_t i = 0; i < options_.Themes; ++i) {
    const sample::SampleTheme t = sample::MakeTheme(options_, paths_, i);
    const std::string dir = Root() + "themes/" + LowerText(t.FileName) + "/";
    SCOPED_TRACE(dir);
    ExpectFiles(dir + "text/", t.TextFiles);
    ExpectFiles(dir + "menus/", t.MenuFiles);
    // A sharing theme must end with a full copy of the owner's scripts in its own tree.
    ExpectFiles(dir + "scripts/", t.SharesScripts ? owner.ScriptFiles : t.ScriptFiles);
    // The sibling file belongs to the root: it must not be carried along into a theme's scripts,
    // and the check after the loop makes sure it is still in place with its content intact.
    EXPECT_FALSE(FileExists(dir + "scripts/" + sample::kSiblingFileName));
    // The complete prompt file survives as prompts.bak, while prompts.txt keeps only the lines
    // that differ.
    EXPECT_EQ(ReadFileBytes(dir + "prompts.bak"), t.PromptFile);
    EXPECT_EQ(ReadFileBytes(dir + "prompts.txt"), ReducedPrompts(t));
    const std::vector<std::string> ini = Lines(ReadFileBytes(dir + "theme.ini"));
    // Fatal because the next line indexes into the vector.
    ASSERT_EQ(ini.size(), 238u);
    EXPECT_EQ(ini[9], "\tName\t= " + t.Desc);
  }
  EXPECT_EQ(ReadFileBytes(Root() + sample::kSiblingFileName), sample::SiblingFileContent());
}

TEST_F(UpgradedSampleTest, NoOldOrTemporaryFileIsLeft) {
  EXPECT_FALSE(FileExists(Data() + "theme.dat"));
  EXPECT_FALSE(FileExists(Data() + "default.bak"));
  // Not every old-looking file goes: prompts.dat must outlive the run, while theme.dat and
  // default.bak must not.
  EXPECT_TRUE(FileExists(Data() + "prompts.dat"));
  for (uint32_t i = 0; i < options_.Themes; ++i) {
    const sample::SampleTheme t = sample::MakeTheme(options_, paths_, i);
    EXPECT_FALSE(FileExists(Data() + t.FileName + ".txt"));
    EXPECT_FALSE(FileExists(t.TextPath));
    EXPECT_FALSE(FileExists(t.MenuPath));
    EXPECT_FALSE(FileExists(t.ScriptPath));
  }
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    // extension() starts at the last dot, so users.dat.new would be caught as ".new". The name
    // newgroups.temp is compared whole because ".temp" is not among the extensions tested.
    EXPECT_TRUE(ext != ".new" && ext != ".newscn" && name != "newgroups.temp" && name != "theme.new")
        << entry.path();
  }
}

}  // namespace
}  // namespace tarpon::chain
