#include "convert/file_bases.h"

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

constexpr uint32_t kOld = 495;
constexpr uint32_t kNew = 640;

// One row of the conversion table: legacy offset, 1.12 offset, legacy size, and whether the
// field is a short string (then only the length byte and the text are copied).
struct Move {
  uint32_t From, To, Size;
  bool IsString;
};

constexpr Move kMoves[] = {
    {0, 0, 2, false},     {2, 2, 41, true},     {43, 63, 61, true},   {104, 124, 41, true},
    {145, 165, 21, true}, {166, 186, 21, true}, {187, 207, 31, true}, {218, 238, 31, true},
    {249, 269, 31, true}, {280, 300, 31, true}, {311, 331, 31, true}, {342, 362, 31, true},
    {373, 424, 81, true}, {454, 505, 1, false}, {455, 506, 4, false}, {463, 514, 1, false},
    {464, 515, 31, true},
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
  Store32(&out[510], DosDateTimeToUnix(Load32(&legacy[459])));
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
  ConvertFileArea(legacy.data(), out.data());
  return out;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FileAreaRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(29, partial);
    ExpectSameBytes(Convert(legacy), ExpectedRecord(legacy));
  }
}

TEST(FileAreaRecord, FullLengthTrailingTextMovesUnchanged) {
  Bytes legacy(kOld, 0);
  const std::string thirty(30, 'z');
  PutString(legacy.data(), StringField(464, 30), thirty);
  PutString(legacy.data(), StringField(104, 40), "UPLOADS");
  Bytes out = Convert(legacy);
  EXPECT_EQ(GetString(out.data(), StringField(515, 40)), thirty);
  EXPECT_EQ(GetString(out.data(), StringField(124, 40)), "UPLOADS");
}

TEST(FileAreaRecord, PackedDateBecomesUnixTime) {
  struct Case {
    uint32_t Packed, Unix;
  };
  const Case cases[] = {
      {0x586F6DAF, 1710510330},  // 2024-03-15 13:45:30
      {0, 312768000},            // month 0, day 0: converted arithmetically
  };
  for (const Case& c : cases) {
    Bytes legacy(kOld, 0);
    Store32(&legacy[459], c.Packed);
    EXPECT_EQ(Load32(&Convert(legacy)[510]), c.Unix) << std::hex << c.Packed;
  }
}

const char kProgress[] = "Updating File Base records to 1.12 : ";

TEST(FileBaseFile, ConvertsWholeRecordsAndDropsAPartialOne) {
  const Bytes first = PatternedRecord(1, false), second = PatternedRecord(2, true);
  for (uint32_t extra : {0u, 10u, kOld - 1}) {
    SCOPED_TRACE(extra);
    TempInstallation install;
    std::string old = Text(first) + Text(second) + std::string(extra, '\x77');
    WriteFileBytes(install.DataFile("fbases.dat"), old);
    CaptureOutput out;
    EXPECT_TRUE(UpdateFileBaseRecords());
    EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
    Bytes written = FromText(ReadFileBytes(install.DataFile("fbases.new")));
    ASSERT_EQ(written.size(), 2 * kNew);
    ExpectSameBytes(Bytes(written.begin(), written.begin() + kNew), ExpectedRecord(first));
    ExpectSameBytes(Bytes(written.begin() + kNew, written.end()), ExpectedRecord(second));
    EXPECT_EQ(ReadFileBytes(install.DataFile("fbases.dat")), old);
  }
}

TEST(FileBaseFile, EmptyFileGivesEmptyNewFile) {
  TempInstallation install;
  WriteFileBytes(install.DataFile("fbases.dat"), "");
  CaptureOutput out;
  EXPECT_TRUE(UpdateFileBaseRecords());
  EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
  EXPECT_EQ(testing::FileSize(install.DataFile("fbases.new")), 0);
}

TEST(FileBaseFileFaults, ReportAndKeepTheOldFile) {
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
      {"unopenable", true, [](FaultPlatform& f) { f.FailOpen("fbases.dat", EACCES); },
       "UNABLE TO OPEN FBASES.DAT", false, 30},
      {"not creatable", true, [](FaultPlatform& f) { f.FailOpen("fbases.new", EACCES); },
       "UNABLE TO CREATE FBASES.NEW", false, 30},
      {"disk full", true, [](FaultPlatform& f) { f.FailWritesAfter("fbases.new", kNew + 100); },
       "UNABLE TO WRITE FBASES.NEW", false, 0},
      {"read error", true, [](FaultPlatform& f) { f.FailReadsAfter("fbases.dat", kOld + 100); },
       "UNABLE TO READ FBASES.DAT", false, 0},
  };
  const std::string old = Text(PatternedRecord(7, false)) + Text(PatternedRecord(8, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempInstallation install;
    std::string oldPath = install.DataFile("fbases.dat");
    if (c.WithOldFile) WriteFileBytes(oldPath, old);
    FaultPlatform fault;
    c.Fault(fault);
    CaptureOutput out;
    EXPECT_EQ(UpdateFileBaseRecords(), c.Result);
    EXPECT_EQ(out.Text(), std::string(kProgress) + c.Message + "\n");
    EXPECT_EQ(fault.Pauses(), c.Pauses);
    EXPECT_FALSE(testing::FileExists(install.DataFile("fbases.new")));
    if (c.WithOldFile) {
      EXPECT_EQ(ReadFileBytes(oldPath), old);
    }
  }
}

}  // namespace
}  // namespace tarpon
