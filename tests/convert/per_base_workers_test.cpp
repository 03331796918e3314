// The conversions that go base by base on the worker pool (scan settings, last-read pointers,
// file list indexes) write the same bytes whatever the number of workers, and a write that fails
// at a base in the middle is reported as it is with one worker and undone by the step's journal.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "convert/base_layouts.h"
#include "convert/file_list_index.h"
#include "convert/last_read.h"
#include "convert/scan_settings.h"
#include "journal/journal.h"
#include "support/record.h"
#include "support/strings.h"
#include "support/worker_pool.h"
#include "tests/testing/base_files.h"
#include "tests/testing/crash_platform.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

namespace fs = std::filesystem;

using testing::WriteFileBytes;

constexpr int kBases = 12;
// Enough users that a scan file is computed on the pool (kPoolItemBytes); the last-read files
// and lists of the later bases are too, those of the first ones on the calling thread.
constexpr int kUsers = 8200;
const LocalTime kNow{2024, 3, 15, 13, 45, 30};

uint8_t* Raw(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

std::string Numbered(char kind, int i) { return std::string(1, kind) + (i < 10 ? "0" : "") + std::to_string(i); }

struct Conversion {
  const char* Name;
  std::function<bool(const RunContext&)> Run;  // false when the step fails
  const char* MiddleFile;  // a file of the base in the middle, under msgs/ or data/
  bool InData;
  const char* Progress;  // the line up to what follows the failure
  bool ReportsFailure;   // the failure ends the step with a message of its own
};

const Conversion kConversions[] = {
    {"scan settings", [](const RunContext& run) { return UpdateScanSettings(run); }, "m06.newscn", false,
     "Updating Msg/File scan settings to 1.12 : ", true},
    {"last-read pointers",
     [](const RunContext& run) {
       UpdateLastReadPointers(run);
       return true;
     },
     "m06.jlr", false, "Updating Lastread pointers: 1.10 -> 1.12 : ", false},
    {"file list indexes",
     [](const RunContext& run) {
       CreateFileListIndexes(run);
       return true;
     },
     "f06.dfx", true, "Creating filebase list indexes           : ", false},
};

class PerBaseWorkersTest : public ::testing::Test, protected testing::MessageDirInstallation {
 protected:
  // Twelve message bases and file areas of different sizes (the later ones large enough to go to
  // the pool); message base 9 shares the files
  // of base 3, so it converts what base 3 wrote.
  void Build() {
    fs::remove_all(Msgs());
    fs::create_directories(Msgs());
    for (const auto& entry : fs::directory_iterator(inst_.Data())) {
      if (entry.path().filename() != "users.dat") fs::remove_all(entry.path());
    }
    if (!fs::exists(inst_.DataFile("users.dat"))) {
      std::string users;
      for (int u = 0; u < kUsers; ++u) users += testing::UserRecord(1000 + 3 * u, 'u');
      WriteFileBytes(inst_.DataFile("users.dat"), users);
    }
    std::string mbases, fbases;
    for (int i = 0; i < kBases; ++i) {
      const std::string m = Numbered('m', i == 9 ? 3 : i), f = Numbered('f', i);
      mbases += testing::MessageBase(Msgs(), m, static_cast<uint8_t>(i % 3), static_cast<uint8_t>((i + 1) % 3));
      std::string area(legacy_file_area::kSize, '\0');
      PutString(Raw(area), legacy_file_area::FileName, f);
      Put8(Raw(area), legacy_file_area::ScanDefault, static_cast<uint8_t>(i % 3));
      fbases += area;
      std::string scan, lastRead, fileScan, list;
      for (int r = 0; r < 500 * i + 3; ++r) {
        scan += std::string{static_cast<char>(r % 3), static_cast<char>((r + i) % 4)};
        std::string entry(last_read_entry::kSize, '\0');
        Put32(Raw(entry), last_read_entry::UserCRC, 0xC0DE0000u + static_cast<uint32_t>(r));
        PutI32(Raw(entry), last_read_entry::UserID, (r * 7 + i) % (kUsers + 10));  // some name no user
        Put32(Raw(entry), last_read_entry::LastReadMsg, static_cast<uint32_t>(r * i));
        lastRead += entry;
        std::string old(file_scan_old::kSize, '\0');
        Put8(Raw(old), file_scan_old::ScanMode, static_cast<uint8_t>(r % 3));
        Put32(Raw(old), file_scan_old::ScanDate, 0x50000000u + static_cast<uint32_t>(r));
        fileScan += old;
        std::string file(file_list_entry::kSize, '#');
        PutString(Raw(file), file_list_entry::EntryName, "File" + std::to_string(r) + ".Zip");
        if (r < 70 * i + 3) list += file;
      }
      if (i != 9) {
        WriteFileBytes(Msgs() + m + ".scn", scan);
        WriteFileBytes(Msgs() + m + ".jlr", lastRead);
      }
      if (i != 4) WriteFileBytes(inst_.DataFile(f + ".scn"), fileScan);  // a base with no old file
      if (i != 5) WriteFileBytes(inst_.DataFile(f + ".dir"), list);  // an area with no list
    }
    WriteFileBytes(inst_.DataFile("mbases.dat"), mbases);
    WriteFileBytes(inst_.DataFile("fbases.dat"), fbases);
  }

  std::map<std::string, std::string> Tree() const { return testing::SnapshotTree(inst_.Root()); }

  // The system's own calls at a fixed time, the batch writes of a conversion made in the
  // background as in a run.
  class FixedTime final : public ForwardingPlatform {
   public:
    FixedTime() : ForwardingPlatform(testing::Posix()) {}
    LocalTime Now() override { return kNow; }
    void StartWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) override {
      base_.StartWrites(writes, parts);
    }
    void FinishWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) override {
      base_.FinishWrites(writes, parts);
    }
  };

  // Runs the conversion on a fresh installation with jobs workers; the tree after it and what
  // it printed. With one worker every write is made in turn, through a wrapper; with more the
  // system makes the batch writes in the background.
  std::pair<std::map<std::string, std::string>, std::string> Converted(const Conversion& c, unsigned jobs) {
    Build();
    testing::FaultPlatform inTurn(testing::Posix());
    inTurn.SetNow(kNow);
    FixedTime background;
    Files files(jobs == 1 ? static_cast<Platform&>(inTurn) : background);
    out_.Clear();
    EXPECT_TRUE(c.Run(testing::Here(files, jobs))) << c.Name << ", " << jobs << " workers";
    return {Tree(), out_.Text()};
  }
};

TEST_F(PerBaseWorkersTest, EveryConversionWritesTheSameBytesForAnyNumberOfWorkers) {
  for (const Conversion& c : kConversions) {
    const auto one = Converted(c, 1);
    Build();
    EXPECT_NE(testing::FirstDifference(Tree(), one.first), "") << c.Name << " changed nothing";
    for (unsigned jobs : {2u, 5u, 64u}) {
      const auto many = Converted(c, jobs);
      EXPECT_EQ(testing::FirstDifference(one.first, many.first), "") << c.Name << ", " << jobs << " workers";
      EXPECT_EQ(many.second, one.second) << c.Name << ", " << jobs << " workers";
    }
  }
}

TEST_F(PerBaseWorkersTest, AWriteFailingInTheMiddleIsReportedAsWithOneWorkerAndUndone) {
  for (const Conversion& c : kConversions) {
    const std::string failing = (c.InData ? inst_.Data() : Msgs()) + c.MiddleFile;
    const std::string expected =
        c.ReportsFailure ? std::string(c.Progress) + "UNABLE TO WRITE " + UpperText(c.MiddleFile) + "\n" +
                               testing::ReasonLine(failing, ENOSPC)
                         : std::string(c.Progress) + "DONE\n";
    for (unsigned jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(jobs) + " workers");
      Build();
      const auto before = Tree();
      testing::FaultPlatform platform(testing::Posix());
      platform.SetNow(kNow);
      platform.FailWritesAfter(c.MiddleFile, 0, ENOSPC);
      Journal journal(platform);
      ASSERT_TRUE(journal.Begin("1.10 A11"));
      out_.Clear();
      {
        Files files(journal);
        EXPECT_EQ(c.Run(testing::Here(files, jobs)), !c.ReportsFailure);
      }
      EXPECT_EQ(out_.Text(), expected);
      EXPECT_EQ(journal.FirstFailure().path(), failing);
      EXPECT_TRUE(journal.RollBack());
      EXPECT_EQ(testing::FirstDifference(before, Tree()), "");
    }
  }
}

}  // namespace
}  // namespace tarpon
