/*
 * Tests the conversion of theme.dat on two levels. The record tests pass a patterned 768-byte
 * record through ConvertThemeRecord and check where its bytes land, which values are fixed and
 * which old bytes are dropped. The file tests run ConvertThemeDefinitions in a temporary
 * installation and compare the printed text, the end code and the files left behind, with faults
 * injected for open, write and read errors. Expected file contents come from ConvertThemeRecord
 * too, so those comparisons cover the order and count of the records, while the record tests
 * answer for the bytes.
 */
#include "theme/theme_definitions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/console.h"
#include "tests/testing/fixtures.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::CaptureOutput;
using testing::FaultPlatform;
using testing::ReadFileBytes;
using testing::TempInstallation;
using testing::WriteFileBytes;

namespace O = theme_entry_768;
namespace N = theme_entry_576;
namespace B = box_style_layout;

// Every byte distinct from its neighbours; the string length bytes set separately.
std::vector<uint8_t> PatternedOldRecord(uint8_t seed) {
  std::vector<uint8_t> r(O::kSize);
  // As 37 is odd, two offsets share a value only when they lie a multiple of 256 apart, so a byte
  // taken from a nearby wrong offset is noticed. With seed 11, offset 570 holds 570 * 37 + 11 =
  // 21101, which is 109 modulo 256. The length bytes must be set after this fill, which would
  // overwrite them.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 37 + seed);
  r[O::FileName.Offset] = 20;    // full
  r[O::Desc.Offset] = 5;
  r[O::TextPath.Offset] = 80;    // full
  r[O::MenuPath.Offset] = 0;     // empty
  r[O::ScriptPath.Offset] = 200; // damaged: beyond the capacity
  r[O::Path4.Offset] = 3;
  return r;
}

std::vector<uint8_t> Convert(const std::vector<uint8_t>& oldRecord) {
  // Starts as zeros, so a byte that ConvertThemeRecord leaves alone reads as 0 and two results can
  // be compared whole.
  std::vector<uint8_t> n(N::kSize, 0);
  ConvertThemeRecord(oldRecord.data(), n.data());
  return n;
}

// Checks a length-prefixed string that sits at the same offset in both layouts, which is why one
// Field serves for o and n. The expected length is cut to the capacity, and the bytes after the
// text must be 0: Desc with length 5 has text in bytes 1 to 5 and zeros from byte 6. A wrong
// length ends only this helper, so the calling test goes on to its next field.
void ExpectStringCopied(const std::vector<uint8_t>& o, const std::vector<uint8_t>& n, Field f,
                        const char* name) {
  SCOPED_TRACE(name);
  uint32_t len = o[f.Offset] > Capacity(f) ? Capacity(f) : o[f.Offset];
  ASSERT_EQ(n[f.Offset], len);
  for (uint32_t i = 1; i <= Capacity(f); ++i) {
    EXPECT_EQ(n[f.Offset + i], i <= len ? o[f.Offset + i] : 0) << "byte " << i;
  }
}

// The caller must keep at + want.size() within n, as the index is not checked.
void ExpectBytes(const std::vector<uint8_t>& n, uint32_t at, const std::vector<uint8_t>& want,
                 const char* name) {
  SCOPED_TRACE(name);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(n[at + i], want[i]) << "byte " << i;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& r, uint32_t at, uint32_t size) {
  return std::vector<uint8_t>(r.begin() + at, r.begin() + at + size);
}

TEST(ThemeRecordTest, EveryFieldLandsWhereTheNewLayoutSays) {
  const std::vector<uint8_t> o = PatternedOldRecord(11);
  const std::vector<uint8_t> n = Convert(o);
  ExpectBytes(n, N::Flags.Offset, Slice(o, 0, 4), "Flags");
  ExpectStringCopied(o, n, N::FileName, "FileName");
  ExpectStringCopied(o, n, N::Desc, "Desc");
  ExpectStringCopied(o, n, N::TextPath, "TextPath");
  ExpectStringCopied(o, n, N::MenuPath, "MenuPath");
  ExpectStringCopied(o, n, N::ScriptPath, "ScriptPath");
  ExpectStringCopied(o, n, N::Path4, "Path4");
  // Bytes 390 to 396 keep their offsets. Old byte 397 is dropped and Misc2 brings five fixed
  // bytes, so the fields behind it move back by four: the first bar goes from 403 to 407.
  ExpectBytes(n, 390, Slice(o, 390, 7), "Misc1 to PassChar");
  ExpectBytes(n, N::Misc2.Offset, {0, 93, 9, 91, 9}, "Misc2");
  ExpectBytes(n, N::FileTagChar.Offset, {o[398]}, "FileTagChar");
  ExpectBytes(n, N::Misc3.Offset, {o[399], o[400]}, "Misc3");
  ExpectBytes(n, N::NewMsgChar.Offset, {o[401]}, "NewMsgChar");
  ExpectBytes(n, N::NewVoteChar.Offset, {o[402]}, "NewVoteChar");
  // The old slot at 455 is skipped. The new bars lie 13 bytes apart without a gap, so the last one
  // moves from 468 to 407 + 13 * 4 = 459.
  const uint32_t oldSlots[] = {403, 416, 429, 442, 468};
  for (uint32_t bar = 0; bar < 5; ++bar) {
    ExpectBytes(n, 407 + 13 * bar, Slice(o, oldSlots[bar], 13), ("bar " + std::to_string(bar)).c_str());
  }
  ExpectBytes(n, N::Colors.Offset, Slice(o, 559, 10), "Colors");
  ExpectBytes(n, N::Misc4.Offset, {o[569]}, "Misc4");
  ExpectBytes(n, N::Reserved.Offset, std::vector<uint8_t>(29, 0), "Reserved");
}

// Boxes 3 and 4 repeat box 1, which is drawn from old bytes 570 to 579. Box 2 has a look of its
// own and shares only old bytes 575, 576 and 578 with the others.
TEST(ThemeRecordTest, BoxesFollowTheStyleTable) {
  const std::vector<uint8_t> o = PatternedOldRecord(5);
  const std::vector<uint8_t> n = Convert(o);
  // Frame BoxMisc Attr1-4 Shadow ShadowAttr HeaderAttr HeaderType OKAttr TextAttr BarLow
  // BarLowKey BarHigh BarHighKey
  const std::vector<uint8_t> box1 = {o[570], 0,      o[571], o[572], o[573], o[574], o[575], o[576],
                                     o[577], 0,      o[578], o[579], 113,    127,    30,     31};
  const std::vector<uint8_t> box2 = {1,      0,  9, 1,      9, 9,   o[575], o[576],
                                     11,     0,  o[578], 7, 7, 15, 31,     27};
  ExpectBytes(n, N::BoxOffset(0), box1, "box 1");
  ExpectBytes(n, N::BoxOffset(1), box2, "box 2");
  ExpectBytes(n, N::BoxOffset(2), box1, "box 3");
  ExpectBytes(n, N::BoxOffset(3), box1, "box 4");
}

// The two inputs differ only in bytes that have no place in the new layout, so one that leaks
// through makes the results differ. XOR with 0xFF changes a byte whatever the pattern put there.
TEST(ThemeRecordTest, DroppedOldBytesLeaveNoTrace) {
  std::vector<uint8_t> a = PatternedOldRecord(1);
  std::vector<uint8_t> b = a;
  b[397] ^= 0xFF;
  for (uint32_t i = 455; i < 468; ++i) b[i] ^= 0xFF;  // bar slot 5
  // The last bar carried over ends before 468 + 13 = 481, and Colors are read from 559.
  for (uint32_t i = 481; i < 559; ++i) b[i] ^= 0xFF;
  for (uint32_t i = 580; i < 768; ++i) b[i] ^= 0xFF;
  // Bytes after the string texts are not carried over either.
  for (uint32_t i = O::Desc.Offset + 6; i < O::Desc.End(); ++i) b[i] ^= 0xFF;
  EXPECT_EQ(Convert(a), Convert(b));
}

TEST(ThemeRecordTest, ZeroRecordGetsOnlyTheFixedValues) {
  const std::vector<uint8_t> n = Convert(std::vector<uint8_t>(O::kSize, 0));
  EXPECT_EQ(Slice(n, N::Misc2.Offset, 5), (std::vector<uint8_t>{0, 93, 9, 91, 9}));
  EXPECT_EQ(n[N::BoxOffset(0) + B::BarLow.Offset], 113);
  EXPECT_EQ(n[N::BoxOffset(1) + B::Frame.Offset], 1);
  EXPECT_EQ(n[N::FileName.Offset], 0);
}

class ConvertThemeDefinitionsTest : public ::testing::Test {
 protected:
  // Builds a file of whole old records, with extra bytes as a cut-off last one. The seeds 1, 4, 7
  // and so on stay distinct for up to 256 records, so a lost, repeated or swapped record shows.
  std::string Old(int records, size_t extra = 0) {
    std::string bytes;
    for (int i = 0; i < records; ++i) {
      std::vector<uint8_t> r = PatternedOldRecord(static_cast<uint8_t>(i * 3 + 1));
      bytes.append(r.begin(), r.end());
    }
    bytes.append(extra, 'x');
    return bytes;
  }
  // Must use the same seeds as Old, or a correct file would not match.
  std::string Expected(int records) {
    std::string bytes;
    for (int i = 0; i < records; ++i) {
      std::vector<uint8_t> r = Convert(PatternedOldRecord(static_cast<uint8_t>(i * 3 + 1)));
      bytes.append(r.begin(), r.end());
    }
    return bytes;
  }

  TempInstallation install_{"1.12 A3"};
  CaptureOutput out_;
};

TEST_F(ConvertThemeDefinitionsTest, ReplacesTheFileAndDropsATrailingPartialRecord) {
  WriteFileBytes(install_.DataFile("theme.dat"), Old(3, 100));
  const ProgramEnd end = ConvertThemeDefinitions(Here()).EndCode;
  EXPECT_EQ(out_.Text(), "Updating Theme definitions: 1.10 -> 1.12 : DONE\n");
  EXPECT_EQ(ReadFileBytes(install_.DataFile("theme.dat")), Expected(3));
  EXPECT_FALSE(testing::FileExists(install_.DataFile("theme.new")));
  EXPECT_FALSE(end.has_value());
}

TEST_F(ConvertThemeDefinitionsTest, ManyRecordsCrossTheReadBlocks) {
  WriteFileBytes(install_.DataFile("theme.dat"), Old(130));
  (void)ConvertThemeDefinitions(Here());
  EXPECT_EQ(ReadFileBytes(install_.DataFile("theme.dat")), Expected(130));
}

TEST_F(ConvertThemeDefinitionsTest, EmptyFileStaysEmpty) {
  WriteFileBytes(install_.DataFile("theme.dat"), "");
  (void)ConvertThemeDefinitions(Here());
  EXPECT_EQ(out_.Text(), "Updating Theme definitions: 1.10 -> 1.12 : DONE\n");
  EXPECT_TRUE(testing::FileExists(install_.DataFile("theme.dat")));
  EXPECT_EQ(testing::FileSize(install_.DataFile("theme.dat")), 0);
}

TEST_F(ConvertThemeDefinitionsTest, MissingFileEndsTheProgramWithCodeZero) {
  const ProgramEnd end = ConvertThemeDefinitions(Here()).EndCode;
  EXPECT_EQ(out_.Text(), "Updating Theme definitions: 1.10 -> 1.12 : Unable to open theme.dat\n");
  // An EndCode holding 0 ends the program, unlike the empty one after a successful conversion,
  // which would not compare equal to 0.
  EXPECT_EQ(end, 0);
  EXPECT_FALSE(testing::FileExists(install_.DataFile("theme.new")));
}

TEST_F(ConvertThemeDefinitionsTest, NewFileThatCannotBeCreatedLeavesTheOldOne) {
  const std::string old = Old(2);
  WriteFileBytes(install_.DataFile("theme.dat"), old);
  FaultPlatform faults(testing::Posix());
  Files files(faults);
  faults.FailOpen("theme.new", EACCES);
  const ProgramEnd end = ConvertThemeDefinitions(Here(files)).EndCode;
  EXPECT_EQ(out_.Text(), "Updating Theme definitions: 1.10 -> 1.12 : UNABLE TO CREATE THEME.NEW\n" +
                             testing::ReasonLine(install_.DataFile("theme.new"), EACCES));
  EXPECT_EQ(end, 1);
  EXPECT_EQ(ReadFileBytes(install_.DataFile("theme.dat")), old);
}

TEST_F(ConvertThemeDefinitionsTest, FailedWriteLeavesTheOldFileAndRemovesTheNewOne) {
  const std::string old = Old(2);
  WriteFileBytes(install_.DataFile("theme.dat"), old);
  FaultPlatform faults(testing::Posix());
  Files files(faults);
  faults.FailWritesAfter("theme.new", 100);
  const ProgramEnd end = ConvertThemeDefinitions(Here(files)).EndCode;
  // The message is the same as for a failed create; only the reason line tells the two apart.
  EXPECT_EQ(out_.Text(), "Updating Theme definitions: 1.10 -> 1.12 : UNABLE TO CREATE THEME.NEW\n" +
                             testing::ReasonLine(install_.DataFile("theme.new"), ENOSPC));
  EXPECT_EQ(end, 1);
  EXPECT_EQ(ReadFileBytes(install_.DataFile("theme.dat")), old);
  EXPECT_FALSE(testing::FileExists(install_.DataFile("theme.new")));
}

TEST_F(ConvertThemeDefinitionsTest, FailedReadLeavesTheOldFile) {
  const std::string old = Old(2);
  WriteFileBytes(install_.DataFile("theme.dat"), old);
  FaultPlatform faults(testing::Posix());
  Files files(faults);
  // A read error must not pass for the end of the file, or a shortened theme.dat would replace the
  // old one.
  faults.FailReadsAfter("theme.dat", 100);
  const ProgramEnd end = ConvertThemeDefinitions(Here(files)).EndCode;
  EXPECT_EQ(out_.Text(), "Updating Theme definitions: 1.10 -> 1.12 : UNABLE TO READ THEME.DAT\n");
  EXPECT_EQ(end, 1);
  EXPECT_EQ(ReadFileBytes(install_.DataFile("theme.dat")), old);
  EXPECT_FALSE(testing::FileExists(install_.DataFile("theme.new")));
}

}  // namespace
}  // namespace tarpon
