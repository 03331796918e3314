/*
 * Checks two successive conversions of the group files: A11 puts an index in front of each record,
 * and A44 moves the result to a wider layout and reduces the flag byte to one bit. Record tests
 * call the converters on buffers, and the file tests run them over both group files. A file
 * conversion writes to a temporary file which takes the place of the group file only when all went
 * well, so each fault test expects the original bytes and no temporary file. In the combined A44
 * step the configuration is changed first, and its failure leaves the groups alone.
 */
#include "convert/groups.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/record_table.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::Bytes;
using testing::FaultPlatform;
using testing::FileExists;

// A 1.10 record: each text followed by junk after its length, so copies of stale bytes show.
Bytes OldEntry(const std::string& text1, const std::string& text2, uint8_t flag) {
  Bytes r(group_entry_a10::kSize, 0xEE);
  PutString(r.data(), group_entry_a10::Text1, text1);
  PutString(r.data(), group_entry_a10::Text2, text2);
  Put8(r.data(), group_entry_a10::Flag, flag);
  return r;
}

// The index is free to choose, so tests can tell a copied index from a newly counted one.
Bytes A3Entry(int32_t index, const std::string& text1, const std::string& text2, uint8_t flag) {
  Bytes r(group_entry_a3::kSize, 0xEE);
  PutI32(r.data(), group_entry_a3::Index, index);
  PutString(r.data(), group_entry_a3::Text1, text1);
  PutString(r.data(), group_entry_a3::Text2, text2);
  Put8(r.data(), group_entry_a3::Flag, flag);
  return r;
}

// The range includes from and excludes to.
bool AllZero(const Bytes& r, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    if (r[i] != 0) return false;
  }
  return true;
}

TEST(GroupEntryTest, A11AddsTheIndexAndCopiesEveryField) {
  // The flag value 7 must arrive unchanged, as A11 copies the byte; reducing it to one bit is left
  // to A44.
  const Bytes old = OldEntry("Sysops", "All staff", 7);
  Bytes out(group_entry_a3::kSize, 0);
  ConvertGroupEntryA11(old.data(), 42, out.data());
  EXPECT_EQ(GetI32(out.data(), group_entry_a3::Index), 42);
  EXPECT_EQ(GetString(out.data(), group_entry_a3::Text1), "Sysops");
  EXPECT_EQ(GetString(out.data(), group_entry_a3::Text2), "All staff");
  EXPECT_EQ(Get8(out.data(), group_entry_a3::Flag), 7);
  // Text1 starts at 4 with a length byte and six characters, so bytes 11 to 34 lie behind it. They
  // are 0xEE junk in the source and have to be zero in the result.
  EXPECT_TRUE(AllZero(out, 4 + 1 + 6, 35));       // after Text1
  EXPECT_TRUE(AllZero(out, 35 + 1 + 9, 66));      // after Text2
}

TEST(GroupEntryTest, A44WidensText1MovesText2AndTurnsTheFlagIntoBitZero) {
  const Bytes old = A3Entry(0x12345678, "Sysops", "All staff", 1);
  Bytes out(group_entry_a46::kSize, 0);
  ConvertGroupEntryA44(old.data(), out.data());
  EXPECT_EQ(Get32(out.data(), group_entry_a46::Index), 0x12345678u);
  EXPECT_EQ(GetString(out.data(), group_entry_a46::Text1), "Sysops");
  EXPECT_EQ(GetString(out.data(), group_entry_a46::Text2), "All staff");
  EXPECT_EQ(Get32(out.data(), group_entry_a46::Flags), 1u);
  // Bytes 11 to 166 cover both the widened field and the gap before Text2 at 167, so nothing of
  // the old record may remain at its former place.
  EXPECT_TRUE(AllZero(out, 4 + 1 + 6, 167));      // rest of Text1 and the unused range
  EXPECT_TRUE(AllZero(out, 167 + 1 + 9, 198));
  // The four bytes behind the flags, which take 198 to 201.
  EXPECT_TRUE(AllZero(out, 202, 206));
}

TEST(GroupEntryTest, FlagValues) {
  // Any of the tested values other than zero becomes 1. The bits are not carried over: 7 gives 1,
  // not 7.
  const struct { uint8_t Flag; uint32_t Flags; } cases[] = {{0, 0}, {1, 1}, {7, 1}, {255, 1}};
  for (const auto& c : cases) {
    Bytes a3(group_entry_a3::kSize, 0), a46(group_entry_a46::kSize, 0);
    ConvertGroupEntryA11(OldEntry("a", "b", c.Flag).data(), 1, a3.data());
    EXPECT_EQ(Get8(a3.data(), group_entry_a3::Flag), c.Flag);
    // Takes the output of A11 as its input, so the flag is followed through both conversions as it
    // would be in a real upgrade.
    ConvertGroupEntryA44(a3.data(), a46.data());
    EXPECT_EQ(Get32(a46.data(), group_entry_a46::Flags), c.Flags) << int(c.Flag);
  }
}

TEST(GroupEntryTest, OverLongLengthBytesAreCutToThirtyCharacters) {
  Bytes old(group_entry_a10::kSize, 'x');
  old[group_entry_a10::Text1.Offset] = 200;
  // One above the limit of 30, the closest value that has to be cut; 200 above covers a length far
  // beyond the field.
  old[group_entry_a10::Text2.Offset] = 31;
  Bytes a3(group_entry_a3::kSize, 0), a46(group_entry_a46::kSize, 0);
  ConvertGroupEntryA11(old.data(), 1, a3.data());
  EXPECT_EQ(a3[group_entry_a3::Text1.Offset], 30);
  EXPECT_EQ(a3[group_entry_a3::Text2.Offset], 30);
  // A11 has already corrected the length to 30, so it is damaged again to prove that A44 does its
  // own cutting.
  a3[group_entry_a3::Text1.Offset] = 255;
  ConvertGroupEntryA44(a3.data(), a46.data());
  EXPECT_EQ(GetString(a46.data(), group_entry_a46::Text1), std::string(30, 'x'));
  // The new field is wider, but a length of 255 still must not carry over more than the 30
  // characters the old field could hold. From byte 35 on, everything is zero.
  EXPECT_TRUE(AllZero(a46, 4 + 31, 167));
}

class GroupFileTest : public ::testing::Test {
 protected:
  // The tail is added as it is after the last record, to form a file that ends in an incomplete
  // one.
  void Write(const std::string& name, const std::vector<Bytes>& records, const std::string& tail = "") {
    std::string bytes;
    for (const Bytes& r : records) bytes += testing::AsText(r);
    testing::WriteFileBytes(inst_.DataFile(name), bytes + tail);
  }
  Bytes Read(const std::string& name) const {
    return testing::AsBytes(testing::ReadFileBytes(inst_.DataFile(name)));
  }

  testing::TempInstallation inst_;
  testing::CaptureOutput out_;
};

TEST_F(GroupFileTest, IndexRestartsAtOneInEachFile) {
  Write(kGroupFileG, {OldEntry("g1", "", 0), OldEntry("g2", "", 1), OldEntry("g3", "", 0)});
  Write(kGroupFileF, {OldEntry("f1", "", 0), OldEntry("f2", "", 0)});
  UpdateGroupDataA11(Here());
  EXPECT_EQ(out_.Text(), "Updating group data       : 1.10 -> 1.12 : DONE\n");
  const Bytes g = Read(kGroupFileG), f = Read(kGroupFileF);
  ASSERT_EQ(g.size(), 3 * group_entry_a3::kSize);
  ASSERT_EQ(f.size(), 2 * group_entry_a3::kSize);
  // The numbers run 1, 2, 3 here and 1, 2 in the second file. A counter shared by both files would
  // continue with 4.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(GetI32(&g[i * group_entry_a3::kSize], group_entry_a3::Index), i + 1);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(GetI32(&f[i * group_entry_a3::kSize], group_entry_a3::Index), i + 1);
  EXPECT_EQ(GetString(&g[2 * group_entry_a3::kSize], group_entry_a3::Text1), "g3");
  // The temporary file must be gone after success as well, having taken the place of each group
  // file in turn.
  EXPECT_FALSE(FileExists(inst_.DataFile(kGroupTempFile)));
}

// A missing first file is neither an error nor a reason to stop, and it is not created as an empty
// one.
TEST_F(GroupFileTest, OnlyGroupsFPresent) {
  Write(kGroupFileF, {OldEntry("f1", "x", 1)});
  UpdateGroupDataA11(Here());
  EXPECT_EQ(Read(kGroupFileF).size(), group_entry_a3::kSize);
  EXPECT_FALSE(FileExists(inst_.DataFile(kGroupFileG)));
  EXPECT_FALSE(FileExists(inst_.DataFile(kGroupTempFile)));
  EXPECT_EQ(out_.Text(), "Updating group data       : 1.10 -> 1.12 : DONE\n");
}

// An empty file is still a present file and must exist afterwards, unlike a missing one. The seven
// stray bytes of the other file vanish in the conversion.
TEST_F(GroupFileTest, EmptyFileStaysEmptyAndPartialRecordIsDropped) {
  Write(kGroupFileG, {});
  Write(kGroupFileF, {OldEntry("f1", "", 0), OldEntry("f2", "", 0)}, "partial");
  UpdateGroupDataA11(Here());
  EXPECT_TRUE(FileExists(inst_.DataFile(kGroupFileG)));
  EXPECT_EQ(Read(kGroupFileG).size(), 0u);
  EXPECT_EQ(Read(kGroupFileF).size(), 2 * group_entry_a3::kSize);
}

TEST_F(GroupFileTest, WriteRunningOutOfSpaceKeepsTheGroupFileAndRemovesTheTemporary) {
  // 200 records produce far more output than the 100 bytes allowed, so the disk is full long
  // before the end.
  const std::vector<Bytes> records(200, OldEntry("g", "h", 1));
  Write(kGroupFileG, records);
  const Bytes before = Read(kGroupFileG);
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.FailWritesAfter(kGroupTempFile, 100);
  ConvertGroupFileA11(files, Here(files).Paths().DataPath(), kGroupFileG);
  EXPECT_EQ(Read(kGroupFileG), before);
  EXPECT_FALSE(FileExists(inst_.DataFile(kGroupTempFile)));
}

// All writes succeed here and the error appears at the close. The group file may therefore be
// replaced only after the close has reported success; replacing it earlier would risk the sole
// good copy.
TEST_F(GroupFileTest, TemporaryThatFailsToReachTheDiskKeepsTheGroupFile) {
  Write(kGroupFileG, {OldEntry("g", "h", 1)});
  const Bytes before = Read(kGroupFileG);
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.FailCloses(kGroupTempFile);
  ConvertGroupFileA11(files, Here(files).Paths().DataPath(), kGroupFileG);
  EXPECT_EQ(Read(kGroupFileG), before);
  EXPECT_FALSE(FileExists(inst_.DataFile(kGroupTempFile)));
}

TEST_F(GroupFileTest, ReadErrorKeepsTheGroupFile) {
  Write(kGroupFileG, std::vector<Bytes>(200, A3Entry(1, "g", "h", 1)));
  const Bytes before = Read(kGroupFileG);
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  // The reading stops after several records were already delivered. Treating the error as the end
  // of the file would replace 200 groups by those few.
  platform.FailReadsAfter(kGroupFileG, 1000);
  ConvertGroupFileA44(files, Here(files).Paths().DataPath(), kGroupFileG);
  EXPECT_EQ(Read(kGroupFileG), before);
  EXPECT_FALSE(FileExists(inst_.DataFile(kGroupTempFile)));
}

TEST_F(GroupFileTest, TemporaryThatCannotBeCreatedLeavesTheGroupFile) {
  Write(kGroupFileG, {OldEntry("g", "h", 1)});
  const Bytes before = Read(kGroupFileG);
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.FailOpen(kGroupTempFile, EIO);
  ConvertGroupFileA11(files, Here(files).Paths().DataPath(), kGroupFileG);
  EXPECT_EQ(Read(kGroupFileG), before);
}

// A configuration change that succeeds without a configuration file.
ConfigFailure ConfigChanged(Files&) { return {}; }

TEST_F(GroupFileTest, A44StepConvertsBothFilesAfterTheConfiguration) {
  Write(kGroupFileG, {A3Entry(9, "g", "G", 1)});
  // The indexes 5 and -3 are out of sequence on purpose: A44 has to keep them, sign included,
  // where A11 would number the records 1 and 2.
  Write(kGroupFileF, {A3Entry(5, "f", "F", 0), A3Entry(-3, "f2", "F2", 3)});
  UpdateConfigAndGroupsA44(Here(), ConfigChanged);
  // The step prints one line for each part, and the order of the lines shows that the
  // configuration comes first.
  EXPECT_EQ(out_.Text(),
            "- Updating Base configuration to 1.12 : Done\n"
            "- Updating group data                 : Done\n");
  const Bytes g = Read(kGroupFileG), f = Read(kGroupFileF);
  ASSERT_EQ(g.size(), group_entry_a46::kSize);
  ASSERT_EQ(f.size(), 2 * group_entry_a46::kSize);
  EXPECT_EQ(GetI32(g.data(), group_entry_a46::Index), 9);
  EXPECT_EQ(GetI32(&f[group_entry_a46::kSize], group_entry_a46::Index), -3);
  EXPECT_EQ(Get32(&f[group_entry_a46::kSize], group_entry_a46::Flags), 1u);
  EXPECT_EQ(GetString(&f[group_entry_a46::kSize], group_entry_a46::Text2), "F2");
}

TEST_F(GroupFileTest, A44ConfigurationChangeSetsTheFirstByteOfEachSlot) {
  inst_.WriteConfig(5300);
  UpdateConfigAndGroupsA44(Here());
  const Bytes config = testing::AsBytes(testing::ReadFileBytes(inst_.Root() + "tarpon.dat"));
  ASSERT_EQ(config.size(), 5300u);  // bytes beyond the record stay
  // The slots lie 35 bytes apart: 2656, 2691, 2726, 2761. The check of byte 2657 below makes sure
  // that the change does not spill into the byte after the first.
  for (uint32_t offset : {2656u, 2691u, 2726u, 2761u}) EXPECT_EQ(config[offset], 1) << offset;
  EXPECT_EQ(config[2657], 0);
}

// With no configuration file the step ends before the group line is printed, and the groups stay
// in the A3 layout. Converting them anyway would leave the two kinds of data at different
// versions.
TEST_F(GroupFileTest, A44WithoutConfigurationFileEndsTheStep) {
  Write(kGroupFileG, {A3Entry(1, "g", "G", 1)});
  const Bytes before = Read(kGroupFileG);
  UpdateConfigAndGroupsA44(Here());
  EXPECT_EQ(out_.Text(), "- Updating Base configuration to 1.12 : CANNOT OPEN TARPON.DAT\n");
  EXPECT_EQ(Read(kGroupFileG), before);
}

}  // namespace
}  // namespace tarpon
