/*
 * Tests the rewriting of the scan files of message bases and file areas, in which the record at
 * position n belongs to the user at position n of users.dat; the new records also carry that
 * user's PermIndex. The first group checks the rule itself by calling the loading and building
 * functions directly. The others run the whole step, UpdateScanSettings, which reads users.dat,
 * mbases.dat and fbases.dat, writes a .newscn file for a base and then puts it in place of the
 * .scn file. MessageEntries and FileEntries decode the written bytes so that results compare as
 * lists of records.
 */
#include "convert/scan_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/base_layouts.h"
#include "convert/last_read.h"
#include "convert/user_layout.h"
#include "support/record.h"
#include "tests/testing/base_files.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/terminal_platform.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::FileExists;
using testing::MessageBase;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The date is in the high half: (2024 - 1980) << 9 | 3 << 5 | 15 = 0x586F. The time is in the low
// half: 13 << 11 | 45 << 5 | 30 / 2 = 0x6DAF. Seconds are kept in steps of two, so an odd second
// in kNowLocal would not survive. The two constants must be changed together.
constexpr uint32_t kNow = 0x586F6DAF;  // 2024-03-15 13:45:30 packed
const LocalTime kNowLocal{2024, 3, 15, 13, 45, 30};
constexpr const char* kProgress = "Updating Msg/File scan settings to 1.12 : ";

// The pointer is into the string's own buffer, so it holds only until the string is resized or
// destroyed.
uint8_t* Raw(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }
const uint8_t* Raw(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The order of the list is the order of the users, which decides whose old scan record is whose. A
// value may occur twice.
std::string Users(const std::vector<int32_t>& permIndexes) {
  std::string all;
  for (int32_t p : permIndexes) all += testing::UserRecord(p, 'u');
  return all;
}

// Fields other than the name and the scan default stay zero.
std::string FileBase(const std::string& name, uint8_t scanDefault) {
  std::string r(legacy_file_area::kSize, '\0');
  PutString(Raw(r), legacy_file_area::FileName, name);
  Put8(Raw(r), legacy_file_area::ScanDefault, scanDefault);
  return r;
}

std::string OldFileEntry(uint8_t mode, uint32_t date) {
  std::string r(file_scan_old::kSize, '\0');
  Put8(Raw(r), file_scan_old::ScanMode, mode);
  Put32(Raw(r), file_scan_old::ScanDate, date);
  return r;
}

struct NewMessage { int32_t PermIndex; uint8_t Mode1, Mode2; };
struct NewFile { int32_t PermIndex; uint8_t Mode; uint32_t Date; };

// A size that is not a multiple of the record size fails the test, but the loop still stops at the
// last whole record and never reads past the end.
std::vector<NewMessage> MessageEntries(const std::string& bytes) {
  std::vector<NewMessage> out;
  EXPECT_EQ(bytes.size() % message_scan_a19::kSize, 0u);
  for (size_t i = 0; i + message_scan_a19::kSize <= bytes.size(); i += message_scan_a19::kSize) {
    const uint8_t* p = Raw(bytes) + i;
    out.push_back({GetI32(p, message_scan_a19::PermIndex), Get8(p, message_scan_a19::ScanMode1),
                   Get8(p, message_scan_a19::ScanMode2)});
  }
  return out;
}

std::vector<NewFile> FileEntries(const std::string& bytes) {
  std::vector<NewFile> out;
  EXPECT_EQ(bytes.size() % file_scan_a19::kSize, 0u);
  for (size_t i = 0; i + file_scan_a19::kSize <= bytes.size(); i += file_scan_a19::kSize) {
    const uint8_t* p = Raw(bytes) + i;
    out.push_back({GetI32(p, file_scan_a19::PermIndex), Get8(p, file_scan_a19::ScanMode),
                   Get32(p, file_scan_a19::ScanDate)});
  }
  return out;
}

// EXPECT_EQ on vectors of these records needs an equality operator for the element type;
// GoogleTest finds the PrintTo functions below by argument type and uses them to show a mismatch.
bool operator==(const NewMessage& a, const NewMessage& b) {
  return a.PermIndex == b.PermIndex && a.Mode1 == b.Mode1 && a.Mode2 == b.Mode2;
}
bool operator==(const NewFile& a, const NewFile& b) {
  return a.PermIndex == b.PermIndex && a.Mode == b.Mode && a.Date == b.Date;
}
// The modes are cast to int because a uint8_t would be streamed as a character.
void PrintTo(const NewMessage& e, std::ostream* os) {
  *os << "{" << e.PermIndex << "," << int(e.Mode1) << "," << int(e.Mode2) << "}";
}
void PrintTo(const NewFile& e, std::ostream* os) {
  *os << "{" << e.PermIndex << "," << int(e.Mode) << "," << e.Date << "}";
}

// The rule as the step runs it: the new records of one base, built from the base record, the
// users and the old scan records loaded for them.
class ScanRuleTest : public ::testing::Test, protected testing::MessageDirInstallation {
 protected:
  // Goes through a real users.dat, so the index is the one the step would load. Each call
  // overwrites the file of the one before.
  UserIndex UsersOf(const std::vector<int32_t>& permIndexes) {
    WriteFileBytes(inst_.DataFile("users.dat"), Users(permIndexes));
    UserIndex users;
    EXPECT_TRUE(users.LoadFrom(testing::TestFiles(), Here().Paths()));
    return users;
  }
  // Every byte of the output starts as 0xEE, so a byte the rule leaves unwritten shows.
  static std::vector<NewMessage> Message(const std::string& base, const UserIndex& users,
                                         const std::string& old, size_t first, size_t n) {
    const std::vector<uint8_t> oldEntries(old.begin(), old.end());
    std::string out(n * message_scan_a19::kSize, '\xEE');
    // first is the position of the first user to build, n the number of users; Raw(out) must have
    // room for n new records. The whole old file is passed, not just the part from first on.
    BuildMessageEntries(Raw(base), users, oldEntries, first, n, Raw(out));
    return MessageEntries(out);
  }
  static std::vector<NewFile> File(const std::string& base, const UserIndex& users,
                                   const std::string& old, size_t first, size_t n) {
    const std::vector<uint8_t> oldEntries(old.begin(), old.end());
    std::string out(n * file_scan_a19::kSize, '\xEE');
    // kNow is the date given to users who have no old record.
    BuildFileEntries(Raw(base), users, oldEntries, kNow, first, n, Raw(out));
    return FileEntries(out);
  }
};

TEST_F(ScanRuleTest, MessageBaseValueOfTwoAlwaysWins) {
  // The two modes are decided separately: a base value of 2 wins, otherwise the old value is kept,
  // otherwise the base value is used. In the last case, base 2 and 3 with old 0 and 0, Mode1
  // becomes 2, while Mode2 stays 0 because an old 0 is a value, not a gap.
  const struct { uint8_t D1, D2; bool HasOld; uint8_t Old1, Old2; uint8_t Mode1, Mode2; } cases[] = {
      {1, 0, true, 5, 6, 5, 6}, {1, 0, false, 0, 0, 1, 0}, {2, 0, true, 0, 7, 2, 7},
      {0, 2, true, 3, 0, 3, 2}, {2, 2, false, 0, 0, 2, 2}, {2, 3, true, 0, 0, 2, 0},
  };
  const UserIndex users = UsersOf({7});
  for (const auto& c : cases) {
    const std::string base = MessageBase("", "", c.D1, c.D2);
    const std::string old = c.HasOld ? std::string{char(c.Old1), char(c.Old2)} : "";
    EXPECT_EQ(Message(base, users, old, 0, 1), (std::vector<NewMessage>{{7, c.Mode1, c.Mode2}}))
        << int(c.D1) << " " << int(c.D2) << " " << c.HasOld;
  }
}

TEST_F(ScanRuleTest, FileBaseValueOfTwoIsLoweredOnlyForUsersWithoutOldRecord) {
  // An old record is taken over whole, mode and date, whatever the base says: default 2 with old
  // mode 0 stays 0 with date 77. Without one the user gets the base value, 2 turned into 1, and
  // the present date.
  const struct { uint8_t Default; bool HasOld; uint8_t OldMode; uint8_t Mode; uint32_t Date; } cases[] = {
      {2, false, 0, 1, kNow}, {2, true, 0, 0, 77}, {2, true, 2, 2, 77},
      {0, false, 0, 0, kNow}, {3, false, 0, 3, kNow}, {1, true, 9, 9, 77},
  };
  const UserIndex users = UsersOf({7});
  for (const auto& c : cases) {
    const std::string base = FileBase("", c.Default);
    const std::string old = c.HasOld ? OldFileEntry(c.OldMode, 77) : "";
    EXPECT_EQ(File(base, users, old, 0, 1), (std::vector<NewFile>{{7, c.Mode, c.Date}}))
        << int(c.Default) << " " << c.HasOld;
  }
}

TEST_F(ScanRuleTest, OldRecordsBelongToUsersByPositionAndUsersPastTheirEndGetTheStartValues) {
  const UserIndex users = UsersOf({11, 22, 33});
  const std::string mbase = MessageBase(Msgs(), "a", 1, 2);
  const std::string fbase = FileBase("f", 2);
  // Two old message records for three users. User 11 has 5 and 6, but the base's second value is
  // 2, so the result is 5 and 2; user 33 is past the end and gets the base's 1 and 2.
  const std::string oldMessage("\x05\x06\x07\x08", 4), oldFile = OldFileEntry(0, 99) + OldFileEntry(2, 98);
  EXPECT_EQ(Message(mbase, users, oldMessage, 0, 3),
            (std::vector<NewMessage>{{11, 5, 2}, {22, 7, 2}, {33, 1, 2}}));
  EXPECT_EQ(File(fbase, users, oldFile, 0, 3),
            (std::vector<NewFile>{{11, 0, 99}, {22, 2, 98}, {33, 1, kNow}}));
  // A batch that starts later takes the records of its own users.
  EXPECT_EQ(Message(mbase, users, oldMessage, 1, 2), (std::vector<NewMessage>{{22, 7, 2}, {33, 1, 2}}));
  EXPECT_EQ(Message(mbase, users, oldMessage, 2, 1), (std::vector<NewMessage>{{33, 1, 2}}));
  EXPECT_EQ(File(fbase, users, oldFile, 1, 2), (std::vector<NewFile>{{22, 2, 98}, {33, 1, kNow}}));
  // An empty batch is allowed and gives no records.
  EXPECT_EQ(Message(mbase, users, oldMessage, 0, 0), (std::vector<NewMessage>{}));
}

TEST_F(ScanRuleTest, OldScanFileLoadsWholeRecordsUpToTheNumberOfUsers) {
  WriteFileBytes(Msgs() + "a.scn", std::string("\x05\x06\x07\x08", 4) + "z");
  // Starts with seven stale bytes, more than will be loaded, so the load has to set the vector's
  // size and not just overwrite its front.
  std::vector<uint8_t> entries(7, 0xEE);
  // The file has 5 bytes and a record 2, so two whole records fit although three users would allow
  // more.
  ASSERT_TRUE(LoadOldScanEntries(testing::TestFiles(), Msgs() + "a.scn", message_scan_old::kSize, 3, entries));
  EXPECT_EQ(entries, (std::vector<uint8_t>{5, 6, 7, 8}));  // the partial record is not loaded
  ASSERT_TRUE(LoadOldScanEntries(testing::TestFiles(), Msgs() + "a.scn", message_scan_old::kSize, 1, entries));
  EXPECT_EQ(entries, (std::vector<uint8_t>{5, 6}));  // records beyond the users are dropped
  ASSERT_TRUE(LoadOldScanEntries(testing::TestFiles(), Msgs() + "none.scn", message_scan_old::kSize, 3, entries));
  EXPECT_TRUE(entries.empty());  // a base without an old file: every user gets the start values
  const UserIndex users = UsersOf({1});
  EXPECT_EQ(Message(MessageBase(Msgs(), "none", 4, 3), users, "", 0, 1),
            (std::vector<NewMessage>{{1, 4, 3}}));
}

class ScanSettingsTest : public ::testing::Test, protected testing::MessageDirInstallation {
 protected:
  // The clock is fixed so that the date given to users without an old file record is exactly kNow.
  void SetUp() override {
    platform_.SetNow(kNowLocal);
    WriteFileBytes(inst_.DataFile("users.dat"), Users({11, 22, 33}));
  }
  // Both files are written even for an empty list: an empty file means no bases, whereas a missing
  // one makes the step fail.
  void Bases(const std::string& mbases, const std::string& fbases) {
    WriteFileBytes(inst_.DataFile("mbases.dat"), mbases);
    WriteFileBytes(inst_.DataFile("fbases.dat"), fbases);
  }

  // Must be declared before files_, which is constructed from it.
  testing::FaultPlatform platform_{testing::Posix()};
  Files files_{platform_};
};

TEST_F(ScanSettingsTest, EveryBaseGetsOneRecordPerUserInUserOrder) {
  WriteFileBytes(Msgs() + "a.scn", std::string("\x05\x06\x07\x08", 4));
  // Four records for three users. The length is needed because the bytes start with zeros.
  WriteFileBytes(Msgs() + "b.scn", std::string("\x00\x00\x00\x04\x00\x00\x09\x09", 8));
  WriteFileBytes(inst_.DataFile("f1.scn"), OldFileEntry(0, 1234) + "xy");
  Bases(MessageBase(Msgs(), "a", 1, 0) + MessageBase(Msgs(), "b", 2, 3),
        FileBase("f1", 2) + FileBase("f2", 0));
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(out_.Text(), std::string(kProgress) + "OK\n");
  EXPECT_EQ(MessageEntries(ReadFileBytes(Msgs() + "a.scn")),
            (std::vector<NewMessage>{{11, 5, 6}, {22, 7, 8}, {33, 1, 0}}));
  EXPECT_EQ(MessageEntries(ReadFileBytes(Msgs() + "b.scn")),  // the fourth old record is dropped
            (std::vector<NewMessage>{{11, 2, 0}, {22, 2, 4}, {33, 2, 0}}));
  // One whole record and two stray bytes: user 11 keeps mode 0 and date 1234, the other two get
  // the area's 2 lowered to 1. Area f2 has no old file at all, which is no error.
  EXPECT_EQ(FileEntries(ReadFileBytes(inst_.DataFile("f1.scn"))),
            (std::vector<NewFile>{{11, 0, 1234}, {22, 1, kNow}, {33, 1, kNow}}));
  EXPECT_EQ(FileEntries(ReadFileBytes(inst_.DataFile("f2.scn"))),
            (std::vector<NewFile>{{11, 0, kNow}, {22, 0, kNow}, {33, 0, kNow}}));
  for (const std::string& leftover : {Msgs() + "a.newscn", Msgs() + "b.newscn", inst_.DataFile("f1.newscn")}) {
    EXPECT_FALSE(FileExists(leftover)) << leftover;
  }
}

// Old records are matched by position. A lookup by PermIndex would give both users the same
// record, while here the first keeps 1 and 1 and the second 0 and 0.
TEST_F(ScanSettingsTest, UsersSharingAPermIndexKeepTheirOwnRecords) {
  WriteFileBytes(inst_.DataFile("users.dat"), Users({5, 5}));
  WriteFileBytes(Msgs() + "a.scn", std::string("\x01\x01\x00\x00", 4));
  Bases(MessageBase(Msgs(), "a", 0, 0), "");
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(MessageEntries(ReadFileBytes(Msgs() + "a.scn")),
            (std::vector<NewMessage>{{5, 1, 1}, {5, 0, 0}}));
}

// With no users the old records belong to nobody: the files are replaced by empty ones, and the
// step still succeeds.
TEST_F(ScanSettingsTest, EmptyUserFileEmptiesEveryScanFile) {
  WriteFileBytes(inst_.DataFile("users.dat"), "");
  WriteFileBytes(Msgs() + "a.scn", "1234");
  WriteFileBytes(inst_.DataFile("f.scn"), OldFileEntry(1, 2));
  Bases(MessageBase(Msgs(), "a", 0, 0), FileBase("f", 0));
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(ReadFileBytes(Msgs() + "a.scn"), "");
  EXPECT_EQ(ReadFileBytes(inst_.DataFile("f.scn")), "");
}

// A new file that cannot be created skips only its base and prints a line, and the step returns
// true. A write that fails ends the step instead, as the tests further down show.
TEST_F(ScanSettingsTest, BaseInAMissingDirectoryIsReportedAndTheStepGoesOn) {
  Bases(MessageBase(inst_.Root() + "nowhere/", "a", 0, 0) + MessageBase(Msgs(), "b", 1, 1), "");
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(out_.Text(), std::string(kProgress) + "CANNOT CREATE NEW SCAN FILE\nOK\n");
  EXPECT_EQ(MessageEntries(ReadFileBytes(Msgs() + "b.scn")).size(), 3u);
}

TEST_F(ScanSettingsTest, MissingInputFailsBeforeAnyOutputBeyondTheProgressText) {
  for (const char* missing : {"users.dat", "mbases.dat", "fbases.dat"}) {
    // Puts back the inputs on each round, so that exactly one of the three is missing.
    WriteFileBytes(inst_.DataFile("users.dat"), Users({1}));
    Bases(MessageBase(Msgs(), "a", 0, 0), FileBase("f", 0));
    std::remove(inst_.DataFile(missing).c_str());
    out_.Clear();
    EXPECT_FALSE(UpdateScanSettings(Here(files_))) << missing;
    EXPECT_EQ(out_.Text(), kProgress) << missing;
    // Holds for a missing fbases.dat as well, so the three inputs have to be read before the first
    // message base is converted.
    EXPECT_FALSE(FileExists(Msgs() + "a.scn")) << missing;
    EXPECT_FALSE(FileExists(inst_.DataFile("f.scn"))) << missing;
  }
}

TEST_F(ScanSettingsTest, WriteRunningOutOfSpaceKeepsTheOldFileAndFails) {
  WriteFileBytes(inst_.DataFile("users.dat"), Users(std::vector<int32_t>(3000, 4)));
  const std::string old(6000, '\x01');
  WriteFileBytes(Msgs() + "a.scn", old);
  Bases(MessageBase(Msgs(), "a", 0, 0), FileBase("f", 0));
  // The new file needs 3000 x 6 = 18,000 bytes and the write fails after 9,000, so half of it
  // could already be on disk when the error comes.
  platform_.FailWritesAfter(".newscn", 6 * 1500);
  EXPECT_FALSE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(out_.Text(), std::string(kProgress) + "UNABLE TO WRITE A.NEWSCN\n" +
                             testing::ReasonLine(Msgs() + "a.newscn", ENOSPC));
  EXPECT_EQ(ReadFileBytes(Msgs() + "a.scn"), old);
  EXPECT_FALSE(FileExists(Msgs() + "a.newscn"));
  EXPECT_FALSE(FileExists(inst_.DataFile("f.scn")));  // the step ended at the failing base
}

TEST_F(ScanSettingsTest, TheBasesAfterAFailingOneAreNeitherReportedNorLeftBehind) {
  // The three bases are stored together; the first fails, so the step ends there, as if the
  // other two had not been reached: no line for the one that cannot be made, no file of the
  // third left.
  WriteFileBytes(Msgs() + "a.scn", "\x01\x02");
  WriteFileBytes(Msgs() + "c.scn", "\x03\x04");
  Bases(MessageBase(Msgs(), "a", 0, 0) + MessageBase(inst_.Root() + "nowhere/", "b", 0, 0) +
            MessageBase(Msgs(), "c", 0, 0),
        "");
  // Only the first base's file is made to fail; c.newscn could be written without error and still
  // must not remain.
  platform_.FailWritesAfter("a.newscn", 0);
  EXPECT_FALSE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(out_.Text(), std::string(kProgress) + "UNABLE TO WRITE A.NEWSCN\n" +
                             testing::ReasonLine(Msgs() + "a.newscn", ENOSPC));
  EXPECT_EQ(ReadFileBytes(Msgs() + "a.scn"), "\x01\x02");
  EXPECT_EQ(ReadFileBytes(Msgs() + "c.scn"), "\x03\x04");
  EXPECT_FALSE(FileExists(Msgs() + "a.newscn"));
  EXPECT_FALSE(FileExists(Msgs() + "c.newscn"));
}

// Some write errors show only when a file is closed, so the old file may not be given up before
// the close has succeeded.
TEST_F(ScanSettingsTest, NewFileThatFailsToReachTheDiskKeepsTheOldFile) {
  WriteFileBytes(Msgs() + "a.scn", "1234");
  Bases(MessageBase(Msgs(), "a", 0, 0), "");
  platform_.FailCloses(".newscn");
  EXPECT_FALSE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(ReadFileBytes(Msgs() + "a.scn"), "1234");
  EXPECT_FALSE(FileExists(Msgs() + "a.newscn"));
}

// A read error is not treated like a missing file. Taking it for one would give the users start
// values and overwrite the settings they had.
TEST_F(ScanSettingsTest, OldFileReadErrorKeepsTheOldFileAndFails) {
  WriteFileBytes(inst_.DataFile("f.scn"), std::string(15, '\x01'));
  Bases("", FileBase("f", 0));
  platform_.FailReadsAfter("f.scn", 0);
  EXPECT_FALSE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(ReadFileBytes(inst_.DataFile("f.scn")), std::string(15, '\x01'));
  EXPECT_FALSE(FileExists(inst_.DataFile("f.newscn")));
}

// Counts opens to hold the step to one reading of each old file, and to one of users.dat for both
// kinds of base together.
TEST_F(ScanSettingsTest, EachOldScanFileIsOpenedOncePerBase) {
  WriteFileBytes(Msgs() + "a.scn", "12");
  WriteFileBytes(inst_.DataFile("f.scn"), OldFileEntry(1, 2));
  Bases(MessageBase(Msgs(), "a", 0, 0), FileBase("f", 0));
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(platform_.OpensOf("a.scn"), 1);
  EXPECT_EQ(platform_.OpensOf("f.scn"), 1);
  EXPECT_EQ(platform_.OpensOf("users.dat"), 1);
}

TEST_F(ScanSettingsTest, StepAppliesTheRuleToEveryUserWithOrWithoutAnOldRecord) {
  std::vector<int32_t> perm;
  for (int32_t i = 0; i < 40; ++i) perm.push_back(1000 + i * 7);
  WriteFileBytes(inst_.DataFile("users.dat"), Users(perm));
  std::string oldMessage, oldFile;
  for (int i = 0; i < 25; ++i) oldMessage += std::string{char(i % 4), char(i % 3)};
  for (int i = 0; i < 30; ++i) oldFile += OldFileEntry(uint8_t(i % 4), 5000u + i);
  // The trailing "x" here and "xy" below are incomplete records. They must not count as the record
  // of user 25 or user 30.
  WriteFileBytes(Msgs() + "m.scn", oldMessage + "x");
  WriteFileBytes(inst_.DataFile("f.scn"), oldFile + "xy");
  // The message base forces ScanMode1 (2) and offers 1 for ScanMode2; the file base's 2 is
  // lowered to 1 for the users past the old file's 30 records.
  std::vector<NewMessage> expectedMessage;
  std::vector<NewFile> expectedFile;
  for (int32_t i = 0; i < 40; ++i) {
    // At the edge of the old file, user 24 keeps its second mode 24 % 3 = 0 and user 25 gets the
    // base's 1. The first mode is 2 for both, whatever the old record held.
    expectedMessage.push_back({perm[i], 2, uint8_t(i < 25 ? i % 3 : 1)});
    // User 29 keeps mode 29 % 4 = 1 and date 5029; user 30 also gets mode 1, but with the present
    // date, so the date tells the two cases apart.
    expectedFile.push_back(i < 30 ? NewFile{perm[i], uint8_t(i % 4), 5000u + i} : NewFile{perm[i], 1, kNow});
  }
  Bases(MessageBase(Msgs(), "m", 2, 1), FileBase("f", 2));
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(MessageEntries(ReadFileBytes(Msgs() + "m.scn")), expectedMessage);
  EXPECT_EQ(FileEntries(ReadFileBytes(inst_.DataFile("f.scn"))), expectedFile);
}

}  // namespace
}  // namespace tarpon

namespace tarpon {
namespace {

// One user is enough here, as these tests are about the order in which files are written and
// replaced. The index 0x01020304 has four different bytes, stored as 04 03 02 01, so it is easy to
// tell from the modes that follow it.
class ScanSwapTest : public ::testing::Test, protected testing::MessageDirInstallation {
 protected:
  void SetUp() override {
    platform_.SetNow({2024, 3, 15, 13, 45, 30});
    WriteFileBytes(inst_.DataFile("users.dat"), testing::UserRecord(0x01020304, 'u'));
    WriteFileBytes(inst_.DataFile("fbases.dat"), "");
  }
  testing::FaultPlatform platform_{testing::Posix()};
  Files files_{platform_};
};

TEST_F(ScanSwapTest, EveryNewFileIsMadeDurableBeforeTheFirstOldFileGoes) {
  std::string mbases;
  for (const char* name : {"a", "b", "c", "d"}) {
    WriteFileBytes(Msgs() + name + ".scn", "\x01\x02");
    mbases += MessageBase(Msgs(), name);
  }
  WriteFileBytes(inst_.DataFile("mbases.dat"), mbases);
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  // One barrier, before the first erase: one sync of the file system for the new files,
  // nothing after it.
  EXPECT_EQ(platform_.SyncLog(), std::vector<std::string>{"(file system)"});
  for (const char* name : {"a", "b", "c", "d"}) {
    // Four bytes of PermIndex, then the old modes 1 and 2 unchanged.
    EXPECT_EQ(ReadFileBytes(Msgs() + name + ".scn"), std::string("\x04\x03\x02\x01\x01\x02", 6)) << name;
    EXPECT_FALSE(FileExists(Msgs() + name + ".newscn"));
  }
}

// Base a converts without error before b fails, yet its old file must still be there. A new file
// therefore may not replace the old one as soon as it is written; it has to wait for the other
// bases.
TEST_F(ScanSwapTest, AFailingBaseLeavesEveryOldFileAsItWas) {
  WriteFileBytes(Msgs() + "a.scn", "\x01\x02");
  WriteFileBytes(Msgs() + "b.scn", "\x03\x04");
  WriteFileBytes(inst_.DataFile("mbases.dat"), MessageBase(Msgs(), "a") + MessageBase(Msgs(), "b"));
  platform_.FailWritesAfter("b.newscn", 0);
  EXPECT_FALSE(UpdateScanSettings(Here(files_)));
  EXPECT_EQ(ReadFileBytes(Msgs() + "a.scn"), "\x01\x02");
  EXPECT_EQ(ReadFileBytes(Msgs() + "b.scn"), "\x03\x04");
  EXPECT_FALSE(FileExists(Msgs() + "a.newscn"));
  EXPECT_FALSE(FileExists(Msgs() + "b.newscn"));
}

// Two bases may name the same scan file, and the second then converts the result of the first, not
// the original. The second base must not load its old records before the first one's new file is
// in place, even though replacements are otherwise held back.
TEST_F(ScanSwapTest, ASecondBaseOnTheSameScanFileReadsWhatTheFirstWrote) {
  WriteFileBytes(Msgs() + "a.scn", "\x01\x02");
  WriteFileBytes(inst_.DataFile("mbases.dat"), MessageBase(Msgs(), "a") + MessageBase(Msgs(), "a"));
  ASSERT_TRUE(UpdateScanSettings(Here(files_)));
  // The first base wrote 04 03 02 01 01 02; the second read its first two bytes as the old entry.
  EXPECT_EQ(ReadFileBytes(Msgs() + "a.scn"), std::string("\x04\x03\x02\x01\x04\x03", 6));
}

TEST_F(ScanSettingsTest, ProgressOnATerminalLeavesTheOutputAsItIs) {
  Bases(MessageBase(Msgs(), "a", 1, 0) + MessageBase(Msgs(), "b", 2, 3),
        FileBase("f1", 2) + FileBase("f2", 0));
  // Wraps the fixture's platform_, so the fixed date still reaches the new file records, as the
  // last check confirms.
  testing::TerminalPlatform terminal(platform_, true, 600);  // each reading of the clock: 0.6 s later
  Files files(terminal);
  testing::CaptureOutput out(terminal);
  ASSERT_TRUE(UpdateScanSettings(Here(files)));
  EXPECT_EQ(out.Text(), std::string(kProgress) + "OK\n");
  // The count runs over message bases and file areas together, two of each here.
  EXPECT_NE(terminal.ErrorText().find("Converting scan settings: 2 of 4 bases"), std::string::npos)
      << terminal.ErrorText();
  EXPECT_EQ(FileEntries(ReadFileBytes(inst_.DataFile("f2.scn"))),
            (std::vector<NewFile>{{11, 0, kNow}, {22, 0, kNow}, {33, 0, kNow}}));
}

}  // namespace
}  // namespace tarpon
