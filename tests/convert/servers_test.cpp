#include "convert/servers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "driver/config_header.h"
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

constexpr uint32_t kOld = 128;
constexpr uint32_t kNew = 384;

// One row of the conversion table: legacy offset, 1.12 offset, legacy size, and whether the
// field is a short string (then only the length byte and the text are copied).
struct Move {
  uint32_t From, To, Size;
  bool IsString;
};

constexpr Move kMoves[] = {
    {0, 0, 1, false},   {1, 1, 20, true},   {21, 21, 40, true}, {61, 61, 1, false},
    {62, 62, 4, false}, {66, 66, 7, true},  {73, 75, 2, false}, {75, 77, 2, false},
    {77, 79, 1, false}, {78, 80, 1, false}, {79, 81, 2, false}, {84, 83, 2, false},
    {86, 85, 1, false}, {92, 86, 1, false}, {81, 87, 1, false}, {82, 88, 1, false},
    {83, 89, 1, false}, {87, 90, 2, false}, {89, 92, 1, false}, {90, 93, 1, false},
    {91, 94, 1, false}, {93, 95, 1, false},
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
Bytes ExpectedRecord(const Bytes& legacy, const std::string& webRoot) {
  Bytes out(kNew, 0);
  for (const Move& m : kMoves) {
    uint32_t n = m.IsString ? 1 + legacy[m.From] : m.Size;
    for (uint32_t i = 0; i < n; ++i) out[m.To + i] = legacy[m.From + i];
  }
  out[96] = static_cast<uint8_t>(webRoot.size());
  for (size_t i = 0; i < webRoot.size(); ++i) out[97 + i] = static_cast<uint8_t>(webRoot[i]);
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

// A root directory of exactly length characters, ending with "/".
std::string RootOfLength(size_t length) { return "/" + std::string(length - 2, 'r') + "/"; }

TEST(ServerRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(53, partial);
    Bytes out(kNew, 0);
    ConvertServerEntry(legacy.data(), out.data(), "/bbs/webroot/");
    ExpectSameBytes(out, ExpectedRecord(legacy, "/bbs/webroot/"));
  }
}

TEST(ServerRecord, WebRootIsRootPathPlusWebrootCutTo80) {
  struct Case {
    std::string Root, WebRoot;
  };
  const Case cases[] = {
      {"/bbs/", "/bbs/webroot/"},
      {"", "webroot/"},
      {"/bbs", "/bbswebroot/"},  // no separator is inserted
      {RootOfLength(72), RootOfLength(72) + "webroot/"},
      {RootOfLength(73), RootOfLength(73) + "webroot"},
      {RootOfLength(80), RootOfLength(80)},
      {std::string(300, 'x'), std::string(80, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Root.size());
    EXPECT_EQ(ServerWebRoot(c.Root), c.WebRoot);
  }
  EXPECT_EQ(ServerWebRoot(RootOfLength(72)).size(), 80u);
}

TEST(ServerRecord, LongWebRootStaysInsideItsField) {
  Bytes legacy(kOld, 0);
  Bytes out(kNew, 0);
  ConvertServerEntry(legacy.data(), out.data(), std::string(90, 'w'));
  EXPECT_EQ(GetString(out.data(), StringField(96, 80)), std::string(80, 'w'));
  EXPECT_EQ(out[177], 0);
}

const char kProgress[] = "Updating Server records to 1.12 : ";

TEST(ServerFile, EveryRecordGetsTheWebRootOfRootPath) {
  for (size_t rootLength : {72u, 73u}) {
    SCOPED_TRACE(rootLength);
    TempInstallation install;
    const std::string root = RootOfLength(rootLength);
    PutString(ConfigHeader().Raw.data(), header_layout::RootPath, root);
    const Bytes first = PatternedRecord(1, false), second = PatternedRecord(2, true);
    const std::string old = Text(first) + Text(second) + std::string(kOld - 1, '\x44');
    WriteFileBytes(install.DataFile("servers.dat"), old);
    CaptureOutput out;
    EXPECT_TRUE(UpdateServerRecords());
    EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
    Bytes written = FromText(ReadFileBytes(install.DataFile("servers.new")));
    ASSERT_EQ(written.size(), 2 * kNew);
    const std::string webRoot = (root + "webroot/").substr(0, 80);
    ExpectSameBytes(Bytes(written.begin(), written.begin() + kNew), ExpectedRecord(first, webRoot));
    ExpectSameBytes(Bytes(written.begin() + kNew, written.end()), ExpectedRecord(second, webRoot));
    EXPECT_EQ(ReadFileBytes(install.DataFile("servers.dat")), old);
  }
}

TEST(ServerFile, EmptyFileGivesEmptyNewFile) {
  TempInstallation install;
  WriteFileBytes(install.DataFile("servers.dat"), "");
  CaptureOutput out;
  EXPECT_TRUE(UpdateServerRecords());
  EXPECT_EQ(out.Text(), std::string(kProgress) + "Success\n");
  EXPECT_EQ(testing::FileSize(install.DataFile("servers.new")), 0);
}

TEST(ServerFileFaults, ReportAndKeepTheOldFile) {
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
      {"unopenable", true, [](FaultPlatform& f) { f.FailOpen("servers.dat", EACCES); },
       "UNABLE TO OPEN DATA FILE", false, 30},
      {"not creatable", true, [](FaultPlatform& f) { f.FailOpen("servers.new", EACCES); },
       "UNABLE TO CREATE SERVERS.NEW", false, 30},
      {"disk full", true, [](FaultPlatform& f) { f.FailWritesAfter("servers.new", kNew + 100); },
       "UNABLE TO WRITE SERVERS.NEW", false, 0},
      {"read error", true, [](FaultPlatform& f) { f.FailReadsAfter("servers.dat", kOld + 100); },
       "UNABLE TO READ SERVERS.DAT", false, 0},
  };
  const std::string old = Text(PatternedRecord(7, false)) + Text(PatternedRecord(8, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempInstallation install;
    std::string oldPath = install.DataFile("servers.dat");
    if (c.WithOldFile) WriteFileBytes(oldPath, old);
    FaultPlatform fault;
    c.Fault(fault);
    CaptureOutput out;
    EXPECT_EQ(UpdateServerRecords(), c.Result);
    EXPECT_EQ(out.Text(), std::string(kProgress) + c.Message + "\n");
    EXPECT_EQ(fault.Pauses(), c.Pauses);
    EXPECT_FALSE(testing::FileExists(install.DataFile("servers.new")));
    if (c.WithOldFile) {
      EXPECT_EQ(ReadFileBytes(oldPath), old);
    }
  }
}

}  // namespace
}  // namespace tarpon
