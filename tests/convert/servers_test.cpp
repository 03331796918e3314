/*
 * Checks the conversion of server records from 128 to 384 bytes, first on single records and then
 * through the file procedure. The expected bytes come from a table of literal offsets, so a field
 * that lands in the wrong place shows up as differing bytes. The web root is the one value not
 * copied from the legacy record: it is the root path with "webroot/" appended, cut to 80
 * characters. The main file test sets the root path in the shared test header, runs the procedure
 * and compares servers.new with the same expected records.
 */
#include "convert/servers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/record.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/record_file_checks.h"
#include "tests/testing/record_table.h"

namespace tarpon {
namespace {

using testing::Here;

using testing::AsText;
using testing::Bytes;

constexpr uint32_t kOld = 128;
constexpr uint32_t kNew = 384;

// Every field the conversion carries, at literal offsets: legacy offset, 1.12 offset, legacy
// size, and whether it is a short string (copied as length byte and characters).
constexpr testing::FieldMove kMoves[] = {
    {0, 0, 1, false},   {1, 1, 20, true},   {21, 21, 40, true}, {61, 61, 1, false},
    {62, 62, 4, false}, {66, 66, 7, true},  {73, 75, 2, false}, {75, 77, 2, false},
    {77, 79, 1, false}, {78, 80, 1, false}, {79, 81, 2, false}, {84, 83, 2, false},
    {86, 85, 1, false}, {92, 86, 1, false}, {81, 87, 1, false}, {82, 88, 1, false},
    {83, 89, 1, false}, {87, 90, 2, false}, {89, 92, 1, false}, {90, 93, 1, false},
    {91, 94, 1, false}, {93, 95, 1, false},
};

Bytes PatternedRecord(uint8_t seed, bool partial) {
  return testing::PatternedRecord(kOld, kMoves, seed, partial);
}

// The 1.12 record expected from legacy: each field of kMoves copied from its legacy offset to its
// 1.12 offset, the converted fields set at their offsets below, everything else zero.
Bytes ExpectedRecord(const Bytes& legacy, const std::string& webRoot) {
  // The web root is laid over the moved fields as a length byte at 96 and characters from 97 on.
  // Nothing is cut here, so callers must pass at most 80 characters. "/bbs/webroot/" puts 13 at
  // offset 96 and fills 97 to 109.
  Bytes out = testing::ApplyMoves(legacy, kNew, kMoves);
  out[96] = static_cast<uint8_t>(webRoot.size());
  for (size_t i = 0; i < webRoot.size(); ++i) out[97 + i] = static_cast<uint8_t>(webRoot[i]);
  return out;
}

// A root directory of exactly length characters, ending with "/".
std::string RootOfLength(size_t length) { return "/" + std::string(length - 2, 'r') + "/"; }

TEST(ServerRecord, EveryFieldLandsWhereTheTableSays) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "strings shorter than their fields" : "strings of full length");
    Bytes legacy = PatternedRecord(53, partial);
    Bytes out(kNew, 0);
    ConvertServerEntry(legacy.data(), out.data(), "/bbs/webroot/");
    testing::ExpectSameBytes(out, ExpectedRecord(legacy, "/bbs/webroot/"));
  }
}

TEST(ServerRecord, WebRootIsRootPathPlusWebrootCutTo80) {
  struct Case {
    std::string Root, WebRoot;
  };
  // The suffix has 8 characters, so a root of 72 gives exactly 80 and loses nothing. A root of 73
  // would give 81 and loses just the final slash, and at 80 the whole suffix is gone.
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
  // The 90 characters go straight to the converter without passing through ServerWebRoot, so the
  // converter has to make the cut itself.
  ConvertServerEntry(legacy.data(), out.data(), std::string(90, 'w'));
  EXPECT_EQ(GetString(out.data(), StringField(96, 80)), std::string(80, 'w'));
  // Offset 96 holds the length and 97 to 176 the 80 characters, so 177 is the first byte past the
  // field.
  EXPECT_EQ(out[177], 0);
}

const testing::RecordFileProcedure kServerFile{.Update = UpdateServerRecords,
                                               .Progress = "Updating Server records to 1.12 : ",
                                               .OldName = "servers.dat",
                                               .NewName = "servers.new",
                                               .OldSize = kOld,
                                               .NewSize = kNew};

TEST(ServerFile, EveryRecordGetsTheWebRootOfRootPath) {
  // The two lengths sit on either side of the cut: 72 fits whole, 73 loses its last character.
  for (size_t rootLength : {72u, 73u}) {
    SCOPED_TRACE(rootLength);
    testing::TempInstallation install;
    const std::string root = RootOfLength(rootLength);
    PutString(testing::TestHeader().Raw.data(), header_layout::RootPath, root);
    const Bytes first = PatternedRecord(1, false), second = PatternedRecord(2, true);
    // The trailing 127 bytes are one short of a record. They must yield no third record and must
    // not turn the result into a failure.
    const std::string old = AsText(first) + AsText(second) + std::string(kOld - 1, '\x44');
    testing::WriteFileBytes(install.DataFile("servers.dat"), old);
    testing::CaptureOutput out;
    EXPECT_TRUE(UpdateServerRecords(Here()));
    EXPECT_EQ(out.Text(), kServerFile.Progress + "Success\n");
    // The cut is worked out here instead of calling ServerWebRoot, so a mistake there cannot slip
    // into the expected value.
    const std::string webRoot = (root + "webroot/").substr(0, 80);
    testing::ExpectSameRecords(
        testing::AsBytes(testing::ReadFileBytes(install.DataFile("servers.new"))), kNew,
        {ExpectedRecord(first, webRoot), ExpectedRecord(second, webRoot)});
    EXPECT_EQ(testing::ReadFileBytes(install.DataFile("servers.dat")), old);
  }
}

TEST(ServerFile, EmptyFileGivesEmptyNewFile) {
  testing::TempInstallation install;
  testing::ExpectEmptyFileGivesEmptyNewFile(install, kServerFile);
}

TEST(ServerFileFaults, ReportAndKeepTheOldFile) {
  testing::ExpectErrorPathsKeepTheOldFile(
      kServerFile,
      {"File not found", "UNABLE TO OPEN DATA FILE", "UNABLE TO CREATE SERVERS.NEW",
       "UNABLE TO WRITE SERVERS.NEW", "UNABLE TO READ SERVERS.DAT"},
      AsText(PatternedRecord(7, false)) + AsText(PatternedRecord(8, true)));
}

}  // namespace
}  // namespace tarpon
