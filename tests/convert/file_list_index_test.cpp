/*
 * Checks the building of one index file per file area. The area records in fbases.dat supply
 * names; for a name such as files, the list files.dir is read and files.dfx receives one 64-bit
 * CRC of the upper-cased entry name per list record. Position links the two files, so many tests
 * compare the whole sequence of entries. The tests place areas and lists on disk, run
 * CreateFileListIndexes, and decode the result with IndexEntries. Trouble with one area must not
 * stop the next one, and the progress line still ends in DONE.
 */
#include "convert/file_list_index.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/base_layouts.h"
#include "crypto/crc64.h"
#include "support/record.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/terminal_platform.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::CaptureOutput;
using testing::FileExists;
using testing::FileSize;
using testing::ReadFileBytes;
using testing::TempInstallation;
using testing::WriteFileBytes;

// The filler stands in all other fields and behind the name, so code that ignores the length byte
// would look for a file with a wrong name.
std::string FileArea(const std::string& name) {
  std::string r(legacy_file_area::kSize, 'z');
  PutString(reinterpret_cast<uint8_t*>(r.data()), legacy_file_area::FileName, name);
  return r;
}

std::string ListEntry(const std::string& name) {
  // Filler other than zero makes sure the CRC covers just the characters counted by the length
  // byte.
  std::string r(file_list_entry::kSize, '#');
  PutString(reinterpret_cast<uint8_t*>(r.data()), file_list_entry::EntryName, name);
  return r;
}

std::vector<uint64_t> IndexEntries(const std::string& bytes) {
  std::vector<uint64_t> out;
  // Reads whole groups of eight bytes; a shorter remainder yields no entry.
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    out.push_back(Load64(reinterpret_cast<const uint8_t*>(bytes.data()) + i));
  }
  return out;
}

class FileListIndexTest : public ::testing::Test {
 protected:
  std::string Index(const std::string& area) const { return ReadFileBytes(inst_.DataFile(area + ".dfx")); }

  TempInstallation inst_;
  // Captures output from the start of each test, so a test can check the progress line without
  // setting up its own capture.
  CaptureOutput out_;
};

TEST_F(FileListIndexTest, OneUpperCaseCrcPerListRecord) {
  WriteFileBytes(inst_.DataFile("files.dir"),
                 ListEntry("file.zip") + ListEntry("FILE.ZIP") + ListEntry("") + ListEntry("Readme.1st"));
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("files"));
  CreateFileListIndexes(Here());
  EXPECT_EQ(out_.Text(), "Creating filebase list indexes           : DONE\n");
  // Equal names keep separate entries and an empty name still takes its slot; otherwise later
  // entries would no longer match their list records. The value for the empty name is given as a
  // literal, independent of Crc64OfText.
  const std::vector<uint64_t> expected = {Crc64OfText("FILE.ZIP"), Crc64OfText("FILE.ZIP"),
                                          0xFFFFFFFFFFFFFFFFull, Crc64OfText("README.1ST")};
  EXPECT_EQ(IndexEntries(Index("files")), expected);
}

TEST_F(FileListIndexTest, EmptyListGivesAnEmptyIndexAndAnOldIndexIsReplaced) {
  WriteFileBytes(inst_.DataFile("empty.dir"), "");
  // The old index is longer than either new one, which need 0 and 8 bytes. Overwriting without
  // emptying the file first would leave some of the 80 bytes behind.
  WriteFileBytes(inst_.DataFile("empty.dfx"), std::string(80, 'o'));
  WriteFileBytes(inst_.DataFile("one.dir"), ListEntry("a"));
  WriteFileBytes(inst_.DataFile("one.dfx"), std::string(80, 'o'));
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("empty") + FileArea("one"));
  CreateFileListIndexes(Here());
  EXPECT_EQ(FileSize(inst_.DataFile("empty.dfx")), 0);
  EXPECT_EQ(IndexEntries(Index("one")), std::vector<uint64_t>{Crc64OfText("A")});
}

// Two kinds of area are passed over: one whose list does not exist and one without a name. For the
// nameless one, simply adding the extension would create a file called ".dfx".
TEST_F(FileListIndexTest, AreaWithoutListKeepsItsOldIndexAndTheNextAreaFollows) {
  WriteFileBytes(inst_.DataFile("gone.dfx"), "old index");
  WriteFileBytes(inst_.DataFile("next.dir"), ListEntry("x"));
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("gone") + FileArea("") + FileArea("next"));
  CreateFileListIndexes(Here());
  EXPECT_EQ(Index("gone"), "old index");
  EXPECT_FALSE(FileExists(inst_.DataFile(".dfx")));
  EXPECT_EQ(IndexEntries(Index("next")).size(), 1u);
}

TEST_F(FileListIndexTest, PartialTrailingListRecordGetsNoEntry) {
  // The third record stops after 50 bytes, though its length byte and its one-letter name are
  // complete. It still does not count as a record.
  WriteFileBytes(inst_.DataFile("cut.dir"), ListEntry("a") + ListEntry("b") + ListEntry("c").substr(0, 50));
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("cut"));
  CreateFileListIndexes(Here());
  EXPECT_EQ(IndexEntries(Index("cut")), (std::vector<uint64_t>{Crc64OfText("A"), Crc64OfText("B")}));
}

TEST_F(FileListIndexTest, PartialTrailingAreaRecordIsNotProcessed) {
  WriteFileBytes(inst_.DataFile("a.dir"), ListEntry("x"));
  // This list exists on purpose: the absence of b.dfx can then only come from the incomplete area
  // record, not from a missing list.
  WriteFileBytes(inst_.DataFile("b.dir"), ListEntry("y"));
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("a") + FileArea("b").substr(0, 200));
  CreateFileListIndexes(Here());
  EXPECT_TRUE(FileExists(inst_.DataFile("a.dfx")));
  EXPECT_FALSE(FileExists(inst_.DataFile("b.dfx")));
}

TEST_F(FileListIndexTest, OverLongNameLengthIsCutToTheRecord) {
  std::string entry(file_list_entry::kSize, 'q');
  // The length byte claims 250 characters, but a record of 121 bytes has room for 120 after it.
  // The CRC must cover those 120 and not run on into the following memory.
  entry[0] = static_cast<char>(250);
  WriteFileBytes(inst_.DataFile("long.dir"), entry);
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("long"));
  CreateFileListIndexes(Here());
  EXPECT_EQ(IndexEntries(Index("long")), std::vector<uint64_t>{Crc64OfText(std::string(120, 'Q'))});
}

TEST_F(FileListIndexTest, ListsLargerThanTheBuffersAreIndexedWhole) {
  std::string list;
  std::vector<uint64_t> expected;
  for (int i = 0; i < 700; ++i) {  // 84700 bytes of list, 5600 bytes of index
    // Each name is different, so an entry lost, doubled or moved where one buffer ends and the
    // next begins shows up at its position.
    const std::string name = "f" + std::to_string(i) + ".zip";
    list += ListEntry(name);
    expected.push_back(Crc64OfText("F" + std::to_string(i) + ".ZIP"));
  }
  WriteFileBytes(inst_.DataFile("big.dir"), list);
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("big"));
  CreateFileListIndexes(Here());
  EXPECT_EQ(IndexEntries(Index("big")), expected);
}

// A list of 9,000 records takes two reads. One that fails at its first read keeps the old
// index; one that fails later is indexed as far as it was read.
TEST_F(FileListIndexTest, AListThatFailsToReadIsIndexedAsFarAsItWasRead) {
  // The first read takes 8192 records and the second the remaining 808.
  constexpr int kRecords = 9000;
  std::string list;
  std::vector<uint64_t> all;
  for (int i = 0; i < kRecords; ++i) {
    list += ListEntry("f" + std::to_string(i));
    all.push_back(Crc64OfText("F" + std::to_string(i)));
  }
  const std::string oldIndex(16, 'o');
  struct Case {
    const char* Name;
    int64_t ReadableBytes;  // -1: no fault
    size_t Entries;         // SIZE_MAX: the old index stays
  };
  // In the last case the limit is 8192 * 121 = 991232 bytes, exactly the end of the first read, so
  // the second fails without delivering anything. The 8192 entries already obtained are kept.
  const Case cases[] = {
      {"no fault", -1, kRecords},
      {"the first read fails", 0, SIZE_MAX},
      {"the second read fails", int64_t{8192} * file_list_entry::kSize, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(inst_.DataFile("big.dir"), list);
    // Written anew for each case, since a case that succeeds replaces it and the next could not
    // tell an old index from a new one.
    WriteFileBytes(inst_.DataFile("big.dfx"), oldIndex);
    WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("big"));
    testing::FaultPlatform platform(testing::Posix());
    if (c.ReadableBytes >= 0) platform.FailReadsAfter("big.dir", c.ReadableBytes);
    Files files(platform);
    CreateFileListIndexes(Here(files));
    if (c.Entries == SIZE_MAX) {
      EXPECT_EQ(Index("big"), oldIndex);
    } else {
      // The entries must be the leading part of the full sequence, with nothing added for the
      // records that could not be read.
      EXPECT_EQ(IndexEntries(Index("big")), std::vector<uint64_t>(all.begin(), all.begin() + static_cast<long>(c.Entries)));
    }
  }
}

// The failure of one area shows neither in the output nor in the areas after it: b is indexed and
// the line ends as usual.
TEST_F(FileListIndexTest, IndexThatCannotBeCreatedIsSkipped) {
  WriteFileBytes(inst_.DataFile("a.dir"), ListEntry("x"));
  WriteFileBytes(inst_.DataFile("b.dir"), ListEntry("y"));
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("a") + FileArea("b"));
  testing::FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.FailOpen("a.dfx", EIO);
  CreateFileListIndexes(Here(files));
  EXPECT_FALSE(FileExists(inst_.DataFile("a.dfx")));
  EXPECT_EQ(IndexEntries(Index("b")), std::vector<uint64_t>{Crc64OfText("Y")});
  EXPECT_EQ(out_.Text(), "Creating filebase list indexes           : DONE\n");
}

// Without fbases.dat there are no areas, and the line that was begun still has to be finished.
TEST_F(FileListIndexTest, MissingAreaListStillEndsTheLine) {
  CreateFileListIndexes(Here());
  EXPECT_EQ(out_.Text(), "Creating filebase list indexes           : DONE\n");
}

TEST_F(FileListIndexTest, ProgressOnATerminalLeavesTheOutputAsItIs) {
  WriteFileBytes(inst_.DataFile("a.dir"), ListEntry("one.zip"));
  WriteFileBytes(inst_.DataFile("fbases.dat"), FileArea("a") + FileArea("b") + FileArea("c"));
  // The clock jumps at each reading, so a progress display that depends on elapsed time appears
  // without any real waiting.
  testing::TerminalPlatform terminal(testing::Posix(), true, 600);  // each reading of the clock: 0.6 s later
  Files files(terminal);
  // A second capture tied to this terminal; the one in the fixture was made without it.
  CaptureOutput out(terminal);
  CreateFileListIndexes(Here(files));
  EXPECT_EQ(out.Text(), "Creating filebase list indexes           : DONE\n");
  // Progress goes to the error stream, which keeps the normal output the same as without a
  // terminal. Areas b and c have no lists but count towards the total of three.
  EXPECT_NE(terminal.ErrorText().find("Indexing file lists: 2 of 3 areas"), std::string::npos)
      << terminal.ErrorText();
  EXPECT_EQ(IndexEntries(Index("a")), std::vector<uint64_t>{Crc64OfText("ONE.ZIP")});
}

}  // namespace
}  // namespace tarpon
