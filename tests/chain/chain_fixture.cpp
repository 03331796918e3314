/*
 * Gives the chain tests a sample installation, runs the updater on it within the test process and
 * compares the files it leaves. Build writes the installation from options_ and sets paths_, which
 * Take, DataVersionOnDisk and OutputWithRoot read. Run leaves the captured text in output_. Take
 * maps relative paths to contents, with the password fields evened out on request, and
 * RunAgainAndCompare holds such a snapshot against the tree after one more run. The free functions
 * work out checksums and dates independently and run shell commands.
 */
#include "tests/chain/chain_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "convert/passwords.h"
#include "convert/users.h"
#include "support/console.h"
#include "crypto/hash.h"
#include "journal/own_files.h"
#include "support/record.h"
#include "support/strings.h"
#include "tests/testing/crash_platform.h"

namespace tarpon::chain {

namespace fs = std::filesystem;

LocalTime FixedNow() {
  LocalTime t;
  t.Year = 2024;
  t.Month = 5;
  t.Day = 17;
  t.Hour = 12;
  t.Minute = 30;
  t.Second = 20;
  return t;
}

// Derives the key again and compares it with the stored one: the password in upper case is hashed
// with SHA-512, and that digest goes through PBKDF2 with the block's salt. Passwords that differ
// only in case therefore verify alike.
bool VerifiesPassword(const uint8_t* block, const std::string& password) {
  if (Get8(block, password_block::Scheme) != password_block::kSchemeDerivedKey) return false;
  // The derivation below uses the constant 1000, so a block with another count is turned down
  // here.
  if (Get32(block, password_block::Iterations) != 1000) return false;
  const std::string upper = UpperText(password);
  uint8_t digest[kSha512DigestLength];
  Sha512Digest(digest, reinterpret_cast<const uint8_t*>(upper.data()), static_cast<uint16_t>(upper.size()));
  uint8_t key[kPasswordKeyLength];
  if (DeriveKeyPbkdf2(FindHashDescriptor(kSha512Id), digest, sizeof(digest),
                      block + password_block::Salt.Offset, password_block::Salt.Size, 1000, key,
                      sizeof(key)) != kPbkdf2Ok) {
    return false;
  }
  return std::memcmp(key, block + password_block::Key.Offset, sizeof(key)) == 0;
}

// Works one bit at a time, lowest bit first, without a table. The register starts as all ones and
// is returned without a final inversion, so an empty text gives all ones.
uint64_t BitwiseCrc64(const std::string& text) {
  uint64_t reg = ~uint64_t{0};
  for (unsigned char c : text) {
    reg ^= c;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0x95AC9329AC4BC9B5ull : reg >> 1;
  }
  return reg;
}

// timegm reads the fields as UTC, so the host's time zone has no effect. It counts years from 1900
// and months from 0: May 2024 is 124 and 4.
uint32_t UnixOf(const DateTime& t) {
  std::tm tm{};
  tm.tm_year = t.Year - 1900;
  tm.tm_mon = t.Month - 1;
  tm.tm_mday = t.Day;
  tm.tm_hour = t.Hour;
  tm.tm_min = t.Minute;
  tm.tm_sec = t.Second;
  return static_cast<uint32_t>(timegm(&tm));
}

int32_t JulianOf(const DateTime& d) {
  std::tm tm{};
  tm.tm_year = d.Year - 1900;
  tm.tm_mon = d.Month - 1;
  tm.tm_mday = d.Day;
  const int64_t seconds = timegm(&tm);
  // The time of day is left at 0, so the division is exact: 1970-01-01 gives 2440588 and
  // 1970-01-02 gives 2440589.
  return static_cast<int32_t>(2440588 + seconds / 86400);
}

// A final newline adds no empty line: "a\n" gives "a", while "a\n\nb" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

ChainTest::ChainTest() {
  platform_.SetNow(FixedNow());
  options_.Seed = 7;
  options_.Users = 11;
  options_.MessageBases = 4;
  options_.FileAreas = 5;
  options_.FilesPerArea = 6;
  options_.Themes = 3;
  options_.SharedThemeDirs = true;  // the runs meet a directory that two themes share
}

// Has an effect only before Build, which reads options_; the seed and the shared theme directory
// stay as the constructor set them.
void ChainTest::UseSmallSample(uint32_t themes) {
  options_.Users = 3;
  options_.MessageBases = 2;
  options_.FileAreas = 2;
  options_.FilesPerArea = 2;
  options_.Themes = themes;
}

void ChainTest::Build() {
  std::string dir = install_.Root();
  dir.pop_back();
  const sample::SampleResult result = sample::WriteSampleInstallation(platform_, dir, options_);
  // ASSERT_EQ returns from Build alone: on failure paths_ keeps its old value and the calling test
  // goes on unless it checks.
  ASSERT_EQ(result.Status, sample::SampleStatus::kWritten) << result.Message;
  paths_ = result.Paths;
}

int ChainTest::Run(const Conversions& conversions, const char* parameter) {
  return Run(platform_, conversions, parameter);
}

int ChainTest::Run(Platform& platform, const Conversions& conversions, const char* parameter) {
  const char* argv[] = {"tarpon-update", parameter};
  testing::CaptureOutput capture;
  // A null parameter is left out of the argument count, so the updater sees just its name.
  const int code = RunUpdater(platform, BuildUpgradeChain(conversions), parameter ? 2 : 1, argv, testing::TestConsole());
  output_ = capture.Text();
  return code;
}

std::map<std::string, std::string> ChainTest::ExactTree() const {
  auto tree = testing::SnapshotTree(Root());
  for (auto& [path, what] : tree) {
    struct stat st;
    if (::lstat((Root() + path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The time shows a file that was rewritten with the same bytes. The nanoseconds are not
      // padded, so the text is good for comparing, not for reading as a decimal.
      what += " @" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
  }
  return tree;
}

void ChainTest::Wipe() {
  for (const auto& entry : fs::directory_iterator(install_.Root())) fs::remove_all(entry.path());
}

namespace {

// Replaces the salt and key of every verified password block by zeros.
void NormalizeUsers(const sample::SampleOptions& options, std::string& users, Snapshot& snapshot) {
  const size_t records = users.size() / user_112::kSize;
  for (size_t i = 0; i < records; ++i) {
    auto* record = reinterpret_cast<uint8_t*>(users.data()) + i * user_112::kSize;
    uint8_t* block = record + user_112::PasswordBlock.Offset;
    // Made again from the options and the record's index, so the options must still be those Build
    // used.
    const std::string password = sample::MakeUser(options, static_cast<uint32_t>(i)).Password;
    if (!VerifiesPassword(block, password)) {
      ADD_FAILURE() << "the password block of user record " << i + 1 << " does not verify";
      // The extra entry makes this snapshot differ from one whose passwords verify.
      snapshot["users.dat: password of record " + std::to_string(i + 1) + " does not verify"] = "";
      continue;
    }
    // One stretch covers both fields, which relies on the key following the salt directly. Blocks
    // with different salts then compare equal.
    std::memset(block + password_block::Salt.Offset, 0, password_block::Salt.Size + password_block::Key.Size);
  }
}

}  // namespace

Snapshot ChainTest::Take(bool normalize) const {
  Snapshot snapshot;
  const fs::path root(paths_.Root);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& entry = *it;
    const std::string relative = fs::relative(entry.path(), root).string();
    // The undo data is the program's own record of the run, not part of the installation.
    if (relative == kUndoDirName) {
      // Without this the iterator would still descend and list the directory's contents one by
      // one.
      it.disable_recursion_pending();
      continue;
    }
    // Directories get an entry of their own, so a missing empty one shows up as a difference.
    snapshot[relative] = entry.is_directory() ? "<dir>" : testing::ReadFileBytes(entry.path().string());
  }
  auto users = snapshot.find("data/users.dat");
  if (normalize && users != snapshot.end()) NormalizeUsers(options_, users->second, snapshot);
  return snapshot;
}

// Returns an empty text when the run ends with 0 and the tree matches. The reference must come
// from Take with its default argument, as the new snapshot does.
std::string ChainTest::RunAgainAndCompare(const Snapshot& reference) {
  const testing::ChildRun again = testing::RunInChild([this](std::string* r) { int c = Run(); *r = output_; return c; });
  if (again.ExitCode != 0) return "the next run ended with " + std::to_string(again.ExitCode) + "\n" + again.Output + again.Report;
  const std::string difference = testing::FirstDifference(reference, Take());
  return difference.empty() ? difference : difference + "\n" + again.Output;
}

std::string ChainTest::DataVersionOnDisk() const {
  const std::string config = testing::ReadFileBytes(paths_.Root + "tarpon.dat");
  // The version field is the first 9 bytes; a shorter file gives a marker text instead of a read
  // past its end.
  if (config.size() < 9) return "<short tarpon.dat>";
  return GetString(reinterpret_cast<const uint8_t*>(config.data()), Field{0, 9});
}

std::string ChainTest::OutputWithRoot() const {
  std::string text = output_;
  for (size_t at = text.find(paths_.Root); at != std::string::npos; at = text.find(paths_.Root, at)) {
    text.replace(at, paths_.Root.size(), "{ROOT}/");
    // Skips the 7 characters of "{ROOT}/", so the search goes on behind the replacement.
    at += 7;
  }
  return text;
}

std::string BinaryDir() {
  if (const char* dir = std::getenv("TARPON_BINARY_DIR"); dir != nullptr && *dir != '\0') return dir;
  // Two levels above the running executable: /b/tests/x gives /b.
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
}

// Appends the command's standard output to *out, keeping what was there. Returns the exit code, or
// -1 when the pipe cannot be opened or the command did not exit normally.
int Shell(const std::string& command, std::string* out) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out->append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes one shell word. A single quote closes the quoted text, adds an escaped quote and opens it
// again: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace tarpon::chain
