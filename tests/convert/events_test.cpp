#include "convert/events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/record.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::CaptureOutput;
using testing::FaultPlatform;
using testing::ReadFileBytes;
using testing::TempInstallation;
using testing::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOld = 412;
constexpr uint32_t kNew = 640;

// One row of the conversion table: legacy offset, 1.12 offset, legacy size, and whether the
// field is a short string (then only the length byte and the text are copied).
struct Move {
  uint32_t From, To, Size;
  bool IsString;
};

constexpr Move kMoves[] = {
    {0, 4, 1, false},      {1, 6, 41, true},      {42, 47, 1, false},   {43, 48, 2, false},
    {45, 50, 1, false},    {46, 51, 1, false},    {47, 52, 1, false},   {48, 53, 1, false},
    {49, 54, 1, false},    {50, 55, 1, false},    {51, 56, 1, false},   {52, 57, 161, true},
    {213, 218, 161, true}, {213, 379, 161, true}, {375, 540, 1, false}, {376, 547, 4, false},
    {380, 551, 1, false},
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

// The 1.12 record the table prescribes for the index-th event, built from the literal offsets.
Bytes ExpectedRecord(const Bytes& legacy, uint32_t index) {
  Bytes out(kNew, 0);
  for (const Move& m : kMoves) {
    uint32_t n = m.IsString ? 1 + legacy[m.From] : m.Size;
    for (uint32_t i = 0; i < n; ++i) out[m.To + i] = legacy[m.From + i];
  }
  Store32(&out[0], index);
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

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(EventRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(41, partial);
    Bytes out(kNew, 0);
    ConvertEventEntry(legacy.data(), out.data(), 0x01020304);
    ExpectSameBytes(out, ExpectedRecord(legacy, 0x01020304));
  }
}

TEST(EventRecord, SecondTextIsStoredTwice) {
  Bytes legacy(kOld, 0);
  PutString(legacy.data(), StringField(213, 160), "run nightly maintenance");
  Bytes out(kNew, 0);
  ConvertEventEntry(legacy.data(), out.data(), 1);
  EXPECT_EQ(Bytes(out.begin() + 218, out.begin() + 379),
            Bytes(out.begin() + 379, out.begin() + 540));
  EXPECT_EQ(GetString(out.data(), StringField(379, 160)), "run nightly maintenance");
}

const char kProgress[] = "Updating Event records to 1.12 : ";

// Writes count patterned legacy records, plus extra stray bytes, to event.dat.
std::string WriteEvents(const TempInstallation& install, uint32_t count, uint32_t extra = 0) {
  std::string old;
  for (uint32_t r = 0; r < count; ++r) old += Text(PatternedRecord(static_cast<uint8_t>(r), r % 2));
  old += std::string(extra, '\x33');
  WriteFileBytes(install.DataFile("event.dat"), old);
  return old;
}

// Every record of event.new against the table, with Index numbering them from 1.
void ExpectConvertedEvents(const TempInstallation& install, const std::string& old) {
  Bytes written = FromText(ReadFileBytes(install.DataFile("event.new")));
  const uint32_t count = static_cast<uint32_t>(old.size() / kOld);
  ASSERT_EQ(written.size(), count * kNew);
  for (uint32_t r = 0; r < count; ++r) {
    SCOPED_TRACE(r);
    Bytes legacy(old.begin() + r * kOld, old.begin() + (r + 1) * kOld);
    ExpectSameBytes(Bytes(written.begin() + r * kNew, written.begin() + (r + 1) * kNew),
                    ExpectedRecord(legacy, r + 1));
  }
}

TEST(EventFile, IndexCountsRecordsFromOneInEveryRun) {
  TempInstallation install;
  std::string old = WriteEvents(install, 3, kOld - 1);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    CaptureOutput out;
    EXPECT_TRUE(UpdateEventRecords());
    EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
    ExpectConvertedEvents(install, old);
  }
  EXPECT_EQ(ReadFileBytes(install.DataFile("event.dat")), old);
}

TEST(EventFile, IndexRunsOnAcrossManyRecords) {
  TempInstallation install;
  std::string old = WriteEvents(install, 400);
  CaptureOutput out;
  EXPECT_TRUE(UpdateEventRecords());
  ExpectConvertedEvents(install, old);
}

TEST(EventFile, EmptyFileGivesEmptyNewFile) {
  TempInstallation install;
  WriteEvents(install, 0);
  CaptureOutput out;
  EXPECT_TRUE(UpdateEventRecords());
  EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
  EXPECT_EQ(testing::FileSize(install.DataFile("event.new")), 0);
}

TEST(EventFileFaults, ReportAndKeepTheOldFile) {
  struct Case {
    const char* Name;
    bool WithOldFile;
    std::function<void(FaultPlatform&)> Fault;
    const char* Message;
    bool Result;
    int Pauses;  // refused opens are retried 30 times, the pauses counted, not slept
  };
  const Case cases[] = {
      {"missing", false, [](FaultPlatform&) {}, "File not found", true, 0},
      {"unopenable", true, [](FaultPlatform& f) { f.FailOpen("event.dat", EACCES); },
       "UNABLE TO OPEN DATA FILE", false, 30},
      {"not creatable", true, [](FaultPlatform& f) { f.FailOpen("event.new", EACCES); },
       "UNABLE TO CREATE EVENT.NEW", false, 30},
      {"disk full", true, [](FaultPlatform& f) { f.FailWritesAfter("event.new", kNew + 100); },
       "UNABLE TO WRITE EVENT.NEW", false, 0},
      {"read error", true, [](FaultPlatform& f) { f.FailReadsAfter("event.dat", kOld + 100); },
       "UNABLE TO READ EVENT.DAT", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempInstallation install;
    std::string old = c.WithOldFile ? WriteEvents(install, 2) : std::string();
    FaultPlatform fault;
    c.Fault(fault);
    CaptureOutput out;
    EXPECT_EQ(UpdateEventRecords(), c.Result);
    EXPECT_EQ(out.Text(), std::string(kProgress) + c.Message + "\n");
    EXPECT_EQ(fault.Pauses(), c.Pauses);
    EXPECT_FALSE(testing::FileExists(install.DataFile("event.new")));
    if (c.WithOldFile) {
      EXPECT_EQ(ReadFileBytes(install.DataFile("event.dat")), old);
    }
  }
}

}  // namespace
}  // namespace tarpon
