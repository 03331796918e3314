/*
 * Drives UpdateLastReadPointers over small temporary installations and compares the resulting .jlr
 * files byte for byte. The step goes through the bases listed in mbases.dat and replaces the user
 * number in their 16-byte last-read records by the permIndex stored at that position in users.dat,
 * or by -1 when there is no such user. Tests lay down users.dat, mbases.dat and the .jlr files
 * first, run the step, then read the files and the captured console text back. The last tests
 * cover the two ways of reading users: the index kept in RunMemory and ReadUserRecord for a single
 * record.
 */
#include "convert/last_read.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/base_layouts.h"
#include "convert/user_layout.h"
#include "files/file_io.h"
#include "installation/run_context.h"
#include "support/record.h"
#include "tests/testing/base_files.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::MessageBase;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// A user record whose other bytes repeat the low bits of permIndex.
std::string UserRecord(int32_t permIndex) {
  // The mask keeps the filler within 0 to 127, so it fits a char of either signedness: 1001 gives
  // 105 and 2002 gives 82. ReadUserRecordByNumber looks for it in the last byte of the record.
  return testing::UserRecord(permIndex, static_cast<char>(permIndex & 0x7F));
}

std::string LastRead(uint32_t crc, int32_t userId, uint32_t last, uint32_t high) {
  std::string r(last_read_entry::kSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(r.data());
  Put32(p, last_read_entry::UserCRC, crc);
  PutI32(p, last_read_entry::UserID, userId);
  Put32(p, last_read_entry::LastReadMsg, last);
  Put32(p, last_read_entry::HighReadMsg, high);
  return r;
}

// There is no bounds check: the caller must know that the file holds more than `record` whole
// entries.
int32_t UserIdAt(const std::string& file, size_t record) {
  return GetI32(reinterpret_cast<const uint8_t*>(file.data()) + record * last_read_entry::kSize,
                last_read_entry::UserID);
}

// Starts every test with two users, so user number 1 stands for permIndex 1001 and number 2 for
// 2002. Tests that need other users overwrite or remove users.dat before running the step.
class LastReadTest : public ::testing::Test, protected testing::MessageDirInstallation {
 protected:
  void SetUp() override {
    WriteFileBytes(inst_.DataFile("users.dat"), UserRecord(1001) + UserRecord(2002));
  }
};

TEST_F(LastReadTest, UserIdsBecomePermIndexesOrMinusOne) {
  // User numbers count from one, so only 1 and 2 name a record here. Zero, negatives and 3 fall
  // just outside, and the two extremes catch arithmetic that would overflow or wrap back into
  // range.
  const struct { int32_t UserId; int32_t Expected; } cases[] = {
      {1, 1001}, {2, 2002}, {3, -1}, {0, -1}, {-1, -1}, {INT32_MAX, -1}, {INT32_MIN, -1},
      {2, 2002},  // a second record naming the same user
  };
  std::string jlr;
  for (size_t i = 0; i < std::size(cases); ++i) {
    jlr += LastRead(0xC0C0 + i, cases[i].UserId, 100 + i, 200 + i);
  }
  // Five bytes are too few for a record, so they must stay in place behind the converted ones,
  // neither converted nor cut off.
  WriteFileBytes(Msgs() + "general.jlr", jlr + "tail!");
  WriteFileBytes(inst_.DataFile("mbases.dat"), MessageBase(Msgs(), "general"));
  UpdateLastReadPointers(Here());
  EXPECT_EQ(out_.Text(), "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n");
  const std::string after = ReadFileBytes(Msgs() + "general.jlr");
  ASSERT_EQ(after.size(), jlr.size() + 5);
  EXPECT_EQ(after.substr(jlr.size()), "tail!");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(UserIdAt(after, i), cases[i].Expected) << cases[i].UserId;
    // Rebuilding the whole record with only the user number changed also proves that the CRC and
    // both message numbers survive.
    const std::string expected = LastRead(0xC0C0 + i, cases[i].Expected, 100 + i, 200 + i);
    EXPECT_EQ(after.substr(i * 16, 16), expected) << i;
  }
}

TEST_F(LastReadTest, BasesWithoutLastReadFileAreSkippedAndEmptyFilesStayEmpty) {
  WriteFileBytes(Msgs() + "empty.jlr", "");
  WriteFileBytes(Msgs() + "b.jlr", LastRead(1, 1, 2, 3));
  // The base without a .jlr file comes first, and "b" last, so its conversion shows that neither a
  // missing nor an empty file ends the run.
  WriteFileBytes(inst_.DataFile("mbases.dat"), MessageBase(Msgs(), "none") +
                                                   MessageBase(Msgs(), "empty") +
                                                   MessageBase(Msgs(), "b"));
  UpdateLastReadPointers(Here());
  EXPECT_EQ(ReadFileBytes(Msgs() + "empty.jlr"), "");
  EXPECT_EQ(UserIdAt(ReadFileBytes(Msgs() + "b.jlr"), 0), 1001);
  EXPECT_FALSE(testing::FileExists(Msgs() + "none.jlr"));
}

TEST_F(LastReadTest, MissingBaseListStillEndsTheLine) {
  // No mbases.dat is written here, yet the progress line must still be completed with DONE and a
  // line break.
  UpdateLastReadPointers(Here());
  EXPECT_EQ(out_.Text(), "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n");
}

TEST_F(LastReadTest, MissingUserFileTurnsEveryUserIdIntoMinusOne) {
  std::remove(inst_.DataFile("users.dat").c_str());
  // Both numbers would resolve with the usual users.dat; with no users to look up they are
  // overwritten with -1 rather than kept.
  WriteFileBytes(Msgs() + "a.jlr", LastRead(1, 1, 2, 3) + LastRead(1, 2, 2, 3));
  WriteFileBytes(inst_.DataFile("mbases.dat"), MessageBase(Msgs(), "a"));
  UpdateLastReadPointers(Here());
  const std::string after = ReadFileBytes(Msgs() + "a.jlr");
  EXPECT_EQ(UserIdAt(after, 0), -1);
  EXPECT_EQ(UserIdAt(after, 1), -1);
}

TEST_F(LastReadTest, UserFileIsReadOnceForTheWholeStep) {
  WriteFileBytes(Msgs() + "a.jlr", std::string() + LastRead(1, 1, 2, 3) + LastRead(1, 2, 2, 3));
  WriteFileBytes(Msgs() + "b.jlr", LastRead(1, 2, 2, 3));
  WriteFileBytes(inst_.DataFile("mbases.dat"), MessageBase(Msgs(), "a") + MessageBase(Msgs(), "b"));
  testing::FaultPlatform platform(testing::Posix());
  Files files(platform);
  UpdateLastReadPointers(Here(files));
  // Two bases are converted, so a count of one shows that the index is shared between them and not
  // loaded per base.
  EXPECT_EQ(platform.OpensOf("users.dat"), 1);
  EXPECT_EQ(UserIdAt(ReadFileBytes(Msgs() + "b.jlr"), 0), 2002);
}

// Bases are converted in list order: a second base on the same file, under the same name or
// another, converts what the first wrote.
TEST_F(LastReadTest, ASecondBaseOnTheSameFileConvertsWhatTheFirstWrote) {
  // The two users point at each other, which makes the number of conversions visible: one pass
  // turns 1 into 2, a second turns it back into 1. File b is listed once and so ends at 2.
  WriteFileBytes(inst_.DataFile("users.dat"), UserRecord(2) + UserRecord(1));
  // The "./" spelling reaches the same file by a different path string, so comparing names alone
  // would not reveal that two bases share it.
  for (const std::string& second : {Msgs(), Msgs() + "./"}) {
    WriteFileBytes(Msgs() + "a.jlr", LastRead(1, 1, 2, 3) + LastRead(1, 2, 2, 3));
    WriteFileBytes(Msgs() + "b.jlr", LastRead(1, 1, 2, 3));
    WriteFileBytes(inst_.DataFile("mbases.dat"),
                   MessageBase(Msgs(), "a") + MessageBase(Msgs(), "b") + MessageBase(second, "a"));
    UpdateLastReadPointers(Here(8));
    const std::string a = ReadFileBytes(Msgs() + "a.jlr");
    EXPECT_EQ(UserIdAt(a, 0), 1) << second;  // 1 -> 2 -> 1
    EXPECT_EQ(UserIdAt(a, 1), 2) << second;
    EXPECT_EQ(UserIdAt(ReadFileBytes(Msgs() + "b.jlr"), 0), 2) << second;
  }
}

// A later step takes the index the run kept while users.dat is the file it was read from; a
// rewritten file is read again, and so is every file when the run keeps nothing.
TEST_F(LastReadTest, TheRunKeepsTheIndexWhileTheUserFileStaysTheSame) {
  RunMemory memory;
  // The index loaded over a platform whose reads of users.dat fail when readsFail; empty when
  // the load failed.
  const auto indexed = [&](bool readsFail, RunMemory* kept) {
    testing::FaultPlatform platform(testing::Posix());
    // With reads failing from the first byte, a filled result can only have come from the kept
    // index.
    if (readsFail) platform.FailReadsAfter("users.dat", 0);
    Files files(platform);
    const RunContext run(Installation(testing::TestHeader()), files, testing::TestConsole(), testing::TestSalts(), 0,
                         kept);
    FileHandle users(files, inst_.DataFile("users.dat"));
    std::vector<int32_t> got;
    // Opening still has to succeed, since only reads are made to fail; the open handle is what
    // LoadForRun is given.
    if (!OpenRetry(users, kUserRecordSize, SharedReadWrite).ok()) return got;
    UserIndex index;
    if (index.LoadForRun(run, users)) {
      for (size_t i = 0; i < index.Count(); ++i) got.push_back(index.At(i));
    }
    (void)CloseFile(users);
    return got;
  };
  using Indexes = std::vector<int32_t>;
  EXPECT_EQ(indexed(false, &memory), (Indexes{1001, 2002}));
  EXPECT_EQ(indexed(true, &memory), (Indexes{1001, 2002}));  // not read again
  // Three records replace two, so the file differs in size as well as content from the one the
  // index was read from.
  WriteFileBytes(inst_.DataFile("users.dat"), UserRecord(3003) + UserRecord(4004) + UserRecord(5005));
  EXPECT_EQ(indexed(true, &memory), Indexes{});  // read again, and the read fails
  EXPECT_EQ(indexed(false, &memory), (Indexes{3003, 4004, 5005}));
  EXPECT_EQ(indexed(true, &memory), (Indexes{3003, 4004, 5005}));
  // The same failing platform as the line before, but with nowhere to keep an index, so the
  // earlier load cannot help.
  EXPECT_EQ(indexed(true, nullptr), Indexes{});
}

TEST_F(LastReadTest, WriteErrorEndsThatFileAndTheNextBaseFollows) {
  const std::string a = LastRead(1, 1, 2, 3) + LastRead(1, 2, 2, 3);
  WriteFileBytes(Msgs() + "a.jlr", a);
  WriteFileBytes(Msgs() + "b.jlr", LastRead(1, 2, 2, 3));
  WriteFileBytes(inst_.DataFile("mbases.dat"), MessageBase(Msgs(), "a") + MessageBase(Msgs(), "b"));
  testing::FaultPlatform platform(testing::Posix());
  Files files(platform);
  // The very first write to a.jlr fails, which is why the file can be compared with its full
  // original content below. The failure shows neither in the output nor in the handling of b.jlr.
  platform.FailWritesAfter("a.jlr", 0);
  UpdateLastReadPointers(Here(files));
  EXPECT_EQ(ReadFileBytes(Msgs() + "a.jlr"), a);
  EXPECT_EQ(UserIdAt(ReadFileBytes(Msgs() + "b.jlr"), 0), 2002);
  EXPECT_EQ(out_.Text(), "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n");
}

TEST_F(LastReadTest, ReadUserRecordByNumber) {
  // Numbers count from one, as in the last-read files. PermIndex is not looked at in the rows
  // where Found is false.
  const struct { int32_t Number; bool Found; int32_t PermIndex; } cases[] = {
      {1, true, 1001}, {2, true, 2002}, {3, false, 0}, {0, false, 0},
      {-1, false, 0},  {INT32_MAX, false, 0}, {INT32_MIN, false, 0},
  };
  for (const auto& c : cases) {
    // A new zeroed buffer for each case keeps a record read earlier from satisfying the checks of
    // a later one.
    std::vector<uint8_t> buffer(kUserRecordSize, 0);
    EXPECT_EQ(ReadUserRecord(testing::TestFiles(), Here().Paths(), c.Number, buffer.data()), c.Found) << c.Number;
    if (c.Found) {
      EXPECT_EQ(GetI32(buffer.data(), kUserPermIndex), c.PermIndex);
      EXPECT_EQ(buffer[kUserRecordSize - 1], c.PermIndex & 0x7F);
    }
  }
}

TEST_F(LastReadTest, ReadUserRecordRejectsAPartialRecordAndAMissingFile) {
  // Record 2 begins in the file but has only five bytes, so asking for it must fail while the
  // complete record 1 before it can still be read.
  WriteFileBytes(inst_.DataFile("users.dat"), UserRecord(7) + "short");
  std::vector<uint8_t> buffer(kUserRecordSize, 0);
  EXPECT_TRUE(ReadUserRecord(testing::TestFiles(), Here().Paths(), 1, buffer.data()));
  EXPECT_FALSE(ReadUserRecord(testing::TestFiles(), Here().Paths(), 2, buffer.data()));
  std::remove(inst_.DataFile("users.dat").c_str());
  EXPECT_FALSE(ReadUserRecord(testing::TestFiles(), Here().Paths(), 1, buffer.data()));
}

}  // namespace
}  // namespace tarpon
