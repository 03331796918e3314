// The procedures that rewrite tarpon.dat: output, file sizes and every error path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "convert/config.h"
#include "files/file_io.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::CaptureOutput;
using testing::FaultPlatform;
using testing::FileExists;
using testing::FileSize;
using testing::ReadFileBytes;
using testing::ReasonLine;
using testing::TempInstallation;
using testing::WriteFileBytes;

// The A37 procedure prints its line with a leading dash; the other three entries of kProcedures
// print it without one.
constexpr const char* kProgressA37 = "- Updating Base configuration to 1.12 : ";
constexpr const char* kProgress = "Updating Base configuration to 1.12 : ";

// The header of the installation followed by random bytes, size bytes in all.
std::string ConfigBytes(size_t size, uint32_t seed = 1) {
  // The generator is seeded, so the same size and seed give the same bytes on each run and a
  // failure can be repeated.
  std::string bytes(size, '\0');
  std::mt19937 gen(seed);
  for (char& c : bytes) c = static_cast<char>(gen());
  const auto& header = testing::TestHeader().Raw;
  // Both counts are limited to size. With the full header length as the second count, a string
  // shorter than the header would grow past the requested size.
  bytes.replace(0, std::min(size, header.size()), reinterpret_cast<const char*>(header.data()),
                std::min(size, header.size()));
  return bytes;
}

ConfigRecord5282 OldRecord(const std::string& file) {
  // The record starts as zeros, so a short file stands for a record padded with zeros: 341 bytes
  // of file leave 4941 zero bytes. Bytes of a longer file beyond 5282 are ignored.
  ConfigRecord5282 rec{};
  std::memcpy(rec.data(), file.data(), std::min(file.size(), rec.size()));
  return rec;
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A conversion as run on the file and as a pure function of the old record's bytes.
struct Procedure {
  const char* Name;
  IoStatus (*Run)(Files&, Console&);
  const char* Progress;
  // The exact file size after a successful run, whatever the size was before.
  size_t Size;
  // Computes the wanted file contents from the old record without touching a file, so the file
  // handling is tested apart from the field changes.
  std::string (*Expected)(const ConfigRecord5282&);
};

// GoogleTest finds this overload by argument lookup and shows the short name in failure messages
// in place of a dump of the struct's bytes.
void PrintTo(const Procedure& p, std::ostream* os) { *os << p.Name; }

// The change is a template argument, so each instantiation is a plain function that fits
// Procedure::Expected. It works on a copy because the change edits its record in place.
template <void (*Change)(ConfigRecord5282&)>
std::string Changed(const ConfigRecord5282& old) {
  ConfigRecord5282 rec = old;
  Change(rec);
  return Bytes(rec.data(), rec.size());
}

// A46 fills a second record of a different size, so it cannot go through Changed.
std::string Converted(const ConfigRecord5282& old) {
  ConfigRecord8192 rec;
  ConvertConfigA46(old, rec);
  return Bytes(rec.data(), rec.size());
}

// A46 is the one entry whose file ends at 8192 bytes. A44 is tested by its own fixture below,
// since it takes no console, returns a message and does not cut the file.
const Procedure kProcedures[] = {
    {"A37", UpdateConfigA37, kProgressA37, 5282, Changed<ApplyConfigChangesA37>},
    {"A39", UpdateConfigA39, kProgress, 5282, Changed<ApplyConfigChangesA39>},
    {"A43", UpdateConfigA43, kProgress, 5282, Changed<ApplyConfigChangesA43>},
    {"A46", UpdateConfigA46, kProgress, 8192, Converted},
};

class ConfigProcedure : public ::testing::TestWithParam<Procedure> {
 protected:
  // Must stay above path_: members are initialised in the order of declaration, and path_ is built
  // from inst_.Root().
  TempInstallation inst_{"1.12 A37"};
  std::string path_ = inst_.Root() + kConfigFileName;
};

TEST_P(ConfigProcedure, RewritesTheRecordAtItsExactSize) {
  const Procedure& p = GetParam();
  // Short, exact, a little longer, and longer than even the new layout.
  for (size_t size : {341u, 5282u, 6000u, 9000u}) {
    const std::string old = ConfigBytes(size, static_cast<uint32_t>(size));
    WriteFileBytes(path_, old);
    CaptureOutput out;
    EXPECT_TRUE(p.Run(testing::TestFiles(), testing::TestConsole()).ok()) << size;
    EXPECT_EQ(std::string(p.Progress) + "Success\n", out.Text());
    // Checked apart from the contents, so that a tail left over from the 9000-byte file shows up
    // as a plain size error.
    EXPECT_EQ(static_cast<int64_t>(p.Size), FileSize(path_)) << "from " << size << " bytes";
    EXPECT_EQ(p.Expected(OldRecord(old)), ReadFileBytes(path_)) << "from " << size << " bytes";
  }
}

TEST_P(ConfigProcedure, MissingFileIsReportedAndNotCreated) {
  CaptureOutput out;
  EXPECT_FALSE(GetParam().Run(testing::TestFiles(), testing::TestConsole()).ok());
  EXPECT_EQ(std::string(GetParam().Progress) + "CANNOT OPEN TARPON.DAT\n", out.Text());
  // Guards against an open mode that creates the file, which would leave an empty configuration
  // behind.
  EXPECT_FALSE(FileExists(path_));
}

TEST_P(ConfigProcedure, RefusedOpenIsRetriedThenReported) {
  const std::string old = ConfigBytes(5282);
  WriteFileBytes(path_, old);
  FaultPlatform fault(testing::Posix());
  Files files(fault);
  fault.FailOpen(kConfigFileName, EACCES);
  CaptureOutput out;
  EXPECT_FALSE(GetParam().Run(files, testing::TestConsole()).ok());
  EXPECT_EQ(std::string(GetParam().Progress) + "CANNOT OPEN TARPON.DAT\n", out.Text());
  // One pause is expected for each retry, so the procedure has to use up the whole retry count
  // before it gives up.
  EXPECT_EQ(FileRetryCount, fault.Pauses());
  EXPECT_EQ(old, ReadFileBytes(path_));
}

// A file that simply ends early is accepted and padded, as the 341-byte case above shows. A read
// that fails after 100 bytes must not be taken for such a short file, or zeros would replace the
// rest of the configuration.
TEST_P(ConfigProcedure, ReadErrorLeavesTheFileAsItWas) {
  const std::string old = ConfigBytes(6000);
  WriteFileBytes(path_, old);
  FaultPlatform fault(testing::Posix());
  Files files(fault);
  fault.FailReadsAfter(kConfigFileName, 100);
  CaptureOutput out;
  EXPECT_FALSE(GetParam().Run(files, testing::TestConsole()).ok());
  EXPECT_EQ(std::string(GetParam().Progress) + "UNABLE TO READ TARPON.DAT\n", out.Text());
  EXPECT_EQ(old, ReadFileBytes(path_));
}

TEST_P(ConfigProcedure, FullDiskLeavesTheFileAsItWas) {
  // At 5282 bytes the record fits the file exactly or, for A46, has to grow it. At 9000 bytes each
  // procedure has something to cut, so cutting before writing would show as a shorter file.
  for (size_t size : {5282u, 9000u}) {
    const std::string old = ConfigBytes(size);
    WriteFileBytes(path_, old);
    FaultPlatform fault(testing::Posix());
    Files files(fault);
    fault.FailWritesAfter(kConfigFileName, 0);
    CaptureOutput out;
    const IoStatus status = GetParam().Run(files, testing::TestConsole());
    EXPECT_FALSE(status.ok());
    // A failed write prints two things: the message that ends the progress line, then a reason
    // line built from the file name and the error number. The open and read failures above print
    // the message alone.
    EXPECT_EQ(std::string(GetParam().Progress) + "UNABLE TO WRITE TARPON.DAT\n" + ReasonLine(kConfigFileName, ENOSPC),
              out.Text());
    EXPECT_EQ(old, ReadFileBytes(path_)) << "not cut before the write: " << size;
    EXPECT_EQ(kIoWriteError, status.code()) << "the code of the failed write is kept";
  }
}

// The new record needs 2282 bytes beyond the old end, or 5192 for A46. Both exceed the 2000 bytes
// that can be written, so the failure falls in the new part, before the first 3000 bytes are
// touched.
TEST_P(ConfigProcedure, SpaceRunningOutWhileGrowingKeepsTheOldRecord) {
  // From a short file the record grows; the bytes beyond the old end are written first.
  std::string old = ConfigBytes(3000);
  // It makes the A37 result differ from the old bytes inside the first 3000, so overwriting them
  // too early would be noticed.
  old[13] = 0x13;  // a ConfigValue2 that A37 clears
  WriteFileBytes(path_, old);
  {
    FaultPlatform fault(testing::Posix());
    Files files(fault);
    fault.FailWritesAfter(kConfigFileName, 2000);
    CaptureOutput out;
    EXPECT_FALSE(GetParam().Run(files, testing::TestConsole()).ok());
    EXPECT_EQ(std::string(GetParam().Progress) + "UNABLE TO WRITE TARPON.DAT\n" + ReasonLine(kConfigFileName, ENOSPC),
              out.Text());
  }
  // Only the old length is compared, because the failed attempt may have left the file longer than
  // it was.
  EXPECT_EQ(old, ReadFileBytes(path_).substr(0, old.size()));
}

// The starting size of 9000 lies above 8192 as well, so A46 also reaches the cut. The contents are
// not compared, since the new record is already in place by then.
TEST_P(ConfigProcedure, FailedCutIsReportedAsAWriteError) {
  // A file longer than the record is cut after the record was written; a refused cut fails.
  WriteFileBytes(path_, ConfigBytes(9000));
  FaultPlatform fault(testing::Posix());
  Files files(fault);
  fault.FailTruncates(kConfigFileName);
  CaptureOutput out;
  EXPECT_FALSE(GetParam().Run(files, testing::TestConsole()).ok());
  EXPECT_EQ(std::string(GetParam().Progress) + "UNABLE TO WRITE TARPON.DAT\n" + ReasonLine(kConfigFileName, ENOSPC),
            out.Text());
}

// The name generator makes the tests appear as A37, A39 and so on in place of numbers, which also
// lets a single step be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Steps, ConfigProcedure, ::testing::ValuesIn(kProcedures),
                         [](const auto& info) { return std::string(info.param.Name); });

// Growing from 5282 to 8192 bytes takes 2910 more, so a limit of 2000 stops it midway. The second
// run starts from whatever length that left and must give the same result as a first run, which
// works because the old 5282 bytes are intact and alone decide the outcome.
TEST(ConfigA46File, FailedGrowthCanBeRunAgain) {
  TempInstallation inst("1.12 A46");
  const std::string path = inst.Root() + kConfigFileName;
  const std::string old = ConfigBytes(5282);
  WriteFileBytes(path, old);
  {
    FaultPlatform fault(testing::Posix());
    Files files(fault);
    fault.FailWritesAfter(kConfigFileName, 2000);
    CaptureOutput out;
    EXPECT_FALSE(UpdateConfigA46(files, testing::TestConsole()).ok());
  }
  EXPECT_EQ(old, ReadFileBytes(path).substr(0, 5282));
  CaptureOutput out;
  EXPECT_TRUE(UpdateConfigA46(testing::TestFiles(), testing::TestConsole()).ok());
  EXPECT_EQ(Converted(OldRecord(old)), ReadFileBytes(path));
}

TEST(ConfigA43File, ThemePathComesFromTheFileNotTheHeader) {
  TempInstallation inst("1.12 A43");
  const std::string path = inst.Root() + kConfigFileName;
  inst.WriteConfig(5282);
  // Taken before the header in memory is changed, so the expected path cannot follow that change.
  const std::string fileRoot = inst.Root();
  // Done after WriteConfig, so the file and the header in memory now name different roots. A
  // conversion that used the one in memory would produce "/elsewhere/themes/".
  PutString(testing::TestHeader().Raw.data(), header_layout::RootPath, "/elsewhere/");
  CaptureOutput out;
  EXPECT_TRUE(UpdateConfigA43(testing::TestFiles(), testing::TestConsole()).ok());
  const std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(fileRoot + "themes/", GetString(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            config_5282::ThemePath));
}

// A44 reports through its return value: an empty text means success, anything else is the message
// for the caller to print. Hence the checks that nothing reaches the output.
class ConfigA44File : public ::testing::Test {
 protected:
  TempInstallation inst_{"1.12 A44"};
  std::string path_ = inst_.Root() + kConfigFileName;
};

TEST_F(ConfigA44File, WritesAtPositionZeroWithoutCutting) {
  // The 341-byte file grows to 5282. The 6000-byte file keeps its last 718 bytes, where the
  // procedures tested above would cut or convert them.
  for (size_t size : {341u, 5282u, 6000u}) {
    const std::string old = ConfigBytes(size, static_cast<uint32_t>(size));
    WriteFileBytes(path_, old);
    CaptureOutput out;
    EXPECT_EQ(UpdateConfigA44(testing::TestFiles()).Text, "") << size;
    EXPECT_EQ("", out.Text()) << "the group procedure prints the line";
    const std::string now = ReadFileBytes(path_);
    // An assertion that stops the test, because substr(5282) below throws when the file is shorter
    // than that.
    ASSERT_EQ(std::max<size_t>(size, 5282), now.size());
    EXPECT_EQ(Changed<ApplyConfigChangesA44>(OldRecord(old)), now.substr(0, 5282));
    EXPECT_EQ(old.size() > 5282 ? old.substr(5282) : "", now.substr(5282));
  }
}

TEST_F(ConfigA44File, MissingFileGivesTheOpenMessage) {
  EXPECT_EQ("CANNOT OPEN TARPON.DAT", UpdateConfigA44(testing::TestFiles()).Text);
  EXPECT_FALSE(FileExists(path_));
}

// Each case starts from a freshly written file and must leave it byte for byte as it was,
// whichever of the two operations fails.
TEST_F(ConfigA44File, ReadAndWriteErrorsGiveTheirMessages) {
  const std::string old = ConfigBytes(6000);
  struct Case {
    bool Reads;
    const char* Text;
  };
  for (const Case& c : {Case{true, "UNABLE TO READ TARPON.DAT"},
                        Case{false, "UNABLE TO WRITE TARPON.DAT"}}) {
    WriteFileBytes(path_, old);
    FaultPlatform fault(testing::Posix());
    Files files(fault);
    if (c.Reads) {
      // Ten bytes arrive before the error, so the failure comes in the middle of the record and
      // not at an empty read.
      fault.FailReadsAfter(kConfigFileName, 10);
    } else {
      fault.FailWritesAfter(kConfigFileName, 0);
    }
    CaptureOutput out;
    EXPECT_EQ(c.Text, UpdateConfigA44(files).Text);
    EXPECT_EQ("", out.Text());
    EXPECT_EQ(old, ReadFileBytes(path_));
  }
}

}  // namespace
}  // namespace tarpon
