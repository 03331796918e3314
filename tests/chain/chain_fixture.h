// Shared fixture of the whole-chain tests: a sample installation in a temporary directory, run
// through the real upgrade driver in-process, and snapshots of the resulting tree.
#ifndef TARPON_TESTS_CHAIN_CHAIN_FIXTURE_H_
#define TARPON_TESTS_CHAIN_CHAIN_FIXTURE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/upgrade_chain.h"
#include "tests/testing/fixtures.h"
#include "tools/sample_installation.h"

namespace tarpon::chain {

// Every file and directory below a root, by relative path; a directory maps to "<dir>".
using Snapshot = std::map<std::string, std::string>;

// The fixed local time the chain sees: it dates the scan records of users without an old one.
LocalTime FixedNow();

// True when the 101-byte block is a scheme-2 block of 1000 iterations whose key derives from
// the password upper-cased, checked with the program's own hashing primitives.
bool VerifiesPassword(const uint8_t* block, const std::string& password);

// CRC-64 (reflected, polynomial 0x95AC9329AC4BC9B5, initial all ones, no final XOR) computed
// bit by bit, independent of the program's table.
uint64_t BitwiseCrc64(const std::string& text);

// Julian day number and Unix time of a calendar value, through the C library's timegm.
int32_t JulianOf(const DateTime& d);
uint32_t UnixOf(const DateTime& t);

// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text);

// The build directory: TARPON_BINARY_DIR, or two levels above this test program.
std::string BinaryDir();

// Runs a shell command; its exit code, and its standard output appended to *out.
int Shell(const std::string& command, std::string* out);

// The text quoted for the shell.
std::string Quoted(const std::string& text);

class ChainTest : public ::testing::Test {
 protected:
  ChainTest();

  // A sample small enough to stop at every operation of a run: 3 users, 2 message bases, 2
  // file areas of 2 files, and the given number of themes.
  void UseSmallSample(uint32_t themes = 1);
  // Writes the sample of options_ into the installation directory.
  void Build();
  // Runs the updater in-process from the installation root with the given conversions and
  // parameter, through platform_; the output is kept in output_.
  int Run(const Conversions& conversions, const char* parameter = nullptr);
  int Run() { return Run(RealConversions()); }
  // The same with every call of the run through platform.
  int Run(Platform& platform, const Conversions& conversions, const char* parameter = nullptr);
  int Run(Platform& platform) { return Run(platform, RealConversions()); }
  // Removes everything below the installation root.
  void Wipe();
  // The tree below the root. Normalized: the password blocks of users.dat, once verified
  // against the sample's passwords, lose their random salt and key; a block that does not
  // verify is recorded as such.
  Snapshot Take(bool normalize = true) const;
  // Runs the updater again, normally, in a child: "" when the tree then equals reference (as
  // Take gives it), else the first difference or the run's exit code, with its output.
  std::string RunAgainAndCompare(const Snapshot& reference);
  std::string DataVersionOnDisk() const;
  // The installation (the program's own files aside) with every entry's mode and every file's
  // bytes and modification time.
  std::map<std::string, std::string> ExactTree() const;
  std::string Root() const { return paths_.Root; }
  std::string Data() const { return paths_.Data; }
  // The output with the root path replaced by "{ROOT}/".
  std::string OutputWithRoot() const;

  testing::TempInstallation install_;
  testing::FaultPlatform platform_{testing::Posix()};
  sample::SampleOptions options_;
  sample::SamplePaths paths_;
  std::string output_;
};

}  // namespace tarpon::chain

#endif  // TARPON_TESTS_CHAIN_CHAIN_FIXTURE_H_
