#include "convert/message_bases.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/record.h"
#include "support/strings.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::CaptureOutput;
using testing::FaultPlatform;
using testing::ReadFileBytes;
using testing::TempInstallation;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOld = 640;
constexpr uint32_t kNew = 768;

// One row of the conversion table: legacy offset, 1.12 offset, legacy size, and whether the
// field is a short string (then only the length byte and the text are copied).
struct Move {
  uint32_t From, To, Size;
  bool IsString;
};

constexpr Move kMoves[] = {
    {554, 0, 2, false},   {0, 2, 41, true},     {41, 63, 14, true},   {55, 77, 61, true},
    {116, 138, 41, true}, {157, 179, 81, true}, {239, 260, 1, false}, {240, 261, 1, false},
    {241, 262, 1, false}, {242, 263, 31, true}, {273, 294, 31, true}, {304, 325, 31, true},
    {366, 356, 31, true}, {335, 387, 31, true}, {428, 449, 1, false}, {429, 450, 1, false},
    {430, 451, 1, false}, {431, 452, 1, false}, {432, 453, 1, false}, {433, 454, 1, false},
    {434, 455, 51, true}, {485, 506, 1, false}, {486, 507, 1, false}, {489, 512, 2, false},
    {491, 514, 21, true}, {512, 535, 21, true}, {533, 556, 21, true}, {556, 577, 4, false},
    {564, 585, 41, true}, {605, 626, 4, false}, {609, 630, 2, false},
};

// A legacy record whose every byte differs from its neighbours' and is never zero; each string
// holds its full capacity, or, with partial, three characters less followed by leftover bytes.
Bytes PatternedRecord(uint8_t seed, bool partial) {
  Bytes rec(kOld);
  for (uint32_t i = 0; i < kOld; ++i) rec[i] = static_cast<uint8_t>(1 + (i * 7 + seed) % 251);
  for (const Move& m : kMoves) {
    if (m.IsString) rec[m.From] = static_cast<uint8_t>(m.Size - 1 - (partial ? 3 : 0));
  }
  return rec;
}

// The 1.12 record the table prescribes, built from the literal offsets above.
Bytes ExpectedRecord(const Bytes& legacy) {
  Bytes out(kNew, 0);
  for (const Move& m : kMoves) {
    uint32_t n = m.IsString ? 1 + legacy[m.From] : m.Size;
    for (uint32_t i = 0; i < n; ++i) out[m.To + i] = legacy[m.From + i];
  }
  Store32(&out[508], Load16(&legacy[487]));
  Store32(&out[581], DosDateTimeToUnix(Load32(&legacy[560])));
  return out;
}

void ExpectSameBytes(const Bytes& actual, const Bytes& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  int reported = 0;
  for (size_t i = 0; i < actual.size() && reported < 8; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "byte " << i << ": " << int{actual[i]} << " instead of " << int{expected[i]};
      ++reported;
    }
  }
}

Bytes Convert(const Bytes& legacy) {
  Bytes out(kNew, 0);
  ConvertMessageArea(legacy.data(), out.data());
  return out;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(MessageAreaRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(11, partial);
    ExpectSameBytes(Convert(legacy), ExpectedRecord(legacy));
  }
}

TEST(MessageAreaRecord, FourthAndFifthTextsCross) {
  Bytes legacy(kOld, 0);
  PutString(legacy.data(), StringField(335, 30), "fourth");
  PutString(legacy.data(), StringField(366, 30), "fifth");
  Bytes out = Convert(legacy);
  EXPECT_EQ(GetString(out.data(), StringField(356, 30)), "fifth");
  EXPECT_EQ(GetString(out.data(), StringField(387, 30)), "fourth");
}

TEST(MessageAreaRecord, CountWidensWithoutSignExtension) {
  Bytes legacy(kOld, 0);
  Store16(&legacy[487], 65535);
  Store16(&legacy[554], 0xBEEF);
  Bytes out = Convert(legacy);
  EXPECT_EQ(Bytes(out.begin() + 508, out.begin() + 512), (Bytes{0xFF, 0xFF, 0x00, 0x00}));
  EXPECT_EQ(Load16(&out[0]), 0xBEEF);
}

TEST(MessageAreaRecord, PackedDateBecomesUnixTime) {
  struct Case {
    uint32_t Packed, Unix;
  };
  const Case cases[] = {
      {0x586F6DAF, 1710510330},  // 2024-03-15 13:45:30
      {0x00210000, 315532800},   // 1980-01-01 00:00:00
      {0, 312768000},            // month 0, day 0: converted arithmetically
      {0xFFFFFFFF, 67829746},    // month 15, day 31, 31:63:62 in 2107, wrapped modulo 2^32
  };
  for (const Case& c : cases) {
    Bytes legacy(kOld, 0);
    Store32(&legacy[560], c.Packed);
    EXPECT_EQ(Load32(&Convert(legacy)[581]), c.Unix) << std::hex << c.Packed;
  }
}

TEST(MessageAreaRecord, DamagedLengthByteStaysInsideItsField) {
  Bytes legacy = PatternedRecord(3, false);
  legacy[0] = 255;  // a string[40] claiming 255 characters
  Bytes out = Convert(legacy);
  EXPECT_EQ(out[2], 40);
  EXPECT_EQ(Bytes(out.begin() + 3, out.begin() + 43),
            Bytes(legacy.begin() + 1, legacy.begin() + 41));
  EXPECT_EQ(out[43], 0);
}

class MessageBaseFile : public ::testing::Test {
 protected:
  std::string OldPath() const { return install_.DataFile("mbases.dat"); }
  std::string NewPath() const { return install_.DataFile("mbases.new"); }
  TempInstallation install_;
};

const char kProgress[] = "Updating Message Base records to 1.12 : ";

TEST_F(MessageBaseFile, ConvertsWholeRecordsInOrder) {
  Bytes records;
  for (uint8_t seed : {1, 2, 3}) {
    Bytes r = PatternedRecord(seed, seed == 2);
    records.insert(records.end(), r.begin(), r.end());
  }
  records.insert(records.end(), 639, 0x55);  // a trailing partial record
  WriteFileBytes(OldPath(), Text(records));
  CaptureOutput out;
  EXPECT_TRUE(UpdateMessageBaseRecords());
  EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
  Bytes written = FromText(ReadFileBytes(NewPath()));
  ASSERT_EQ(written.size(), 3 * kNew);
  for (uint32_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    Bytes legacy(records.begin() + r * kOld, records.begin() + (r + 1) * kOld);
    ExpectSameBytes(Bytes(written.begin() + r * kNew, written.begin() + (r + 1) * kNew),
                    ExpectedRecord(legacy));
  }
  EXPECT_EQ(ReadFileBytes(OldPath()), Text(records));
}

TEST_F(MessageBaseFile, EmptyFileGivesEmptyNewFile) {
  WriteFileBytes(OldPath(), "");
  CaptureOutput out;
  EXPECT_TRUE(UpdateMessageBaseRecords());
  EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
  EXPECT_EQ(testing::FileSize(NewPath()), 0);
}

TEST(MessageBaseFileFaults, ReportAndKeepTheOldFile) {
  struct Case {
    const char* Name;
    bool WithOldFile;
    std::function<void(FaultPlatform&)> Fault;
    const char* Message;
    bool Result;
    int Pauses;  // refused opens are retried 30 times, the pauses counted, not slept
  };
  const Case cases[] = {
      {"missing", false, [](FaultPlatform&) {}, "No database found", true, 0},
      {"unopenable", true, [](FaultPlatform& f) { f.FailOpen("mbases.dat", EACCES); },
       "UNABLE TO OPEN MBASES.DAT", false, 30},
      {"not creatable", true, [](FaultPlatform& f) { f.FailOpen("mbases.new", EACCES); },
       "UNABLE TO CREATE MBASES.NEW", false, 30},
      {"disk full", true, [](FaultPlatform& f) { f.FailWritesAfter("mbases.new", kNew + 100); },
       "UNABLE TO WRITE MBASES.NEW", false, 0},
      {"read error", true, [](FaultPlatform& f) { f.FailReadsAfter("mbases.dat", kOld + 100); },
       "UNABLE TO READ MBASES.DAT", false, 0},
  };
  const std::string old = Text(PatternedRecord(7, false)) + Text(PatternedRecord(8, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TempInstallation install;
    std::string oldPath = install.DataFile("mbases.dat");
    if (c.WithOldFile) WriteFileBytes(oldPath, old);
    FaultPlatform fault;
    c.Fault(fault);
    CaptureOutput out;
    EXPECT_EQ(UpdateMessageBaseRecords(), c.Result);
    EXPECT_EQ(out.Text(), std::string(kProgress) + c.Message + "\n");
    EXPECT_EQ(fault.Pauses(), c.Pauses);
    EXPECT_FALSE(testing::FileExists(install.DataFile("mbases.new")));
    if (c.WithOldFile) {
      EXPECT_EQ(ReadFileBytes(oldPath), old);
    }
  }
}

}  // namespace
}  // namespace tarpon
