// The whole driver in a scratch directory that is the current directory of the run. A platform
// wrapper aborts on any call that would change something outside the scratch directory, so the
// fuzzer reports every escape as a crash. Two modes:
//
//   byte 0 without bit 2: a fuzzed tarpon.dat, with stand-in conversions that only record
//     their calls. Bit 0 the PASSWORD parameter, bit 1 every stand-in that returns a result
//     fails; the rest of the input is tarpon.dat.
//   byte 0 with bit 2: a small sample installation, taken by the real chain to a version of
//     the chain (byte 1 picks it), then damaged by the 4-byte patches of the rest of the input
//     (file, offset low and high byte, value: a byte set, or with bit 7 of the file byte the
//     file cut at the offset), and upgraded by the real chain. The verifier is the oracle: a
//     run that ends at the latest version with exit code 0 must leave an installation that
//     verifies clean, unless the check named damage in its input at the starting version.
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <filesystem>

#include "preflight/preflight.h"
#include "preflight/verify.h"
#include "convert/base_layouts.h"
#include "convert/file_bases.h"
#include "convert/message_bases.h"
#include "driver/upgrade_chain.h"
#include "fuzz/fuzz_support.h"
#include "installation/config_header.h"
#include "crypto/hash.h"
#include "platform/platform.h"
#include "support/record.h"
#include "theme/theme_layout.h"
#include "tools/sample_installation.h"

using namespace tarpon;

namespace {

// The path the kernel would act on, when the platform passes it on as it is: cut at the first NUL, made absolute from the current
// directory, "." and ".." taken away, and the longest part that exists resolved through its
// links.
std::string KernelPath(const std::string& path, const std::string& cwd) {
  std::string cut(path.c_str());
  if (cut.empty()) return cut;
  if (cut[0] != '/') cut = cwd + "/" + cut;
  std::vector<std::string> parts;
  for (size_t start = 0; start <= cut.size();) {
    size_t end = cut.find('/', start);
    if (end == std::string::npos) end = cut.size();
    const std::string part = cut.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  for (size_t existing = parts.size() + 1; existing-- > 0;) {
    std::string prefix;
    for (size_t i = 0; i < existing; ++i) prefix += "/" + parts[i];
    char resolved[PATH_MAX];
    if (::realpath(prefix.empty() ? "/" : prefix.c_str(), resolved) == nullptr) continue;
    std::string result = resolved;
    if (result == "/") result.clear();
    for (size_t i = existing; i < parts.size(); ++i) result += "/" + parts[i];
    return result.empty() ? "/" : result;
  }
  return cut;
}

// Forwards every call; a call that changes a path outside the root (or removes the root)
// aborts. Syncs and pauses are skipped: they make no difference to what a run decides.
class ConfinedPlatform : public ForwardingPlatform {
 public:
  ConfinedPlatform(Platform& base, std::string root) : ForwardingPlatform(base), root_(std::move(root)) {
    // Does the platform below act on a path cut at a NUL byte, or refuse it? Asked once with
    // a file of the root, which a cut path names.
    fuzz::WriteFileOrDie(root_ + "/probe", "");
    struct stat st;
    cutsAtNul_ = base_.Stat(root_ + "/probe" + std::string(1, '\0') + "x", &st) == 0;
    ::unlink((root_ + "/probe").c_str());
  }

  int Open(const std::string& p, int f, mode_t m) override {
    if ((f & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0) Confine("open", p, false);
    return base_.Open(p, f, m);
  }
  int Rename(const std::string& a, const std::string& b) override {
    Confine("rename", a, true);
    Confine("rename to", b, false);
    return base_.Rename(a, b);
  }
  int Link(const std::string& a, const std::string& b) override {
    Confine("link", b, false);
    return base_.Link(a, b);
  }
  int Unlink(const std::string& p) override {
    Confine("unlink", p, true);
    return base_.Unlink(p);
  }
  int MakeDir(const std::string& p, mode_t m) override {
    Confine("mkdir", p, false);
    return base_.MakeDir(p, m);
  }
  int RemoveDir(const std::string& p) override {
    Confine("rmdir", p, true);
    return base_.RemoveDir(p);
  }
  int SetTimes(const std::string& p, const struct timespec t[2]) override {
    Confine("set times of", p, false);
    return base_.SetTimes(p, t);
  }
  int RemoveTreeInBackground(const std::string& p) override {
    Confine("remove tree", p, true);
    return base_.RemoveTreeInBackground(p);
  }
  int PreserveBeforeChange(const std::vector<std::string>& paths, bool inPlace) override {
    return base_.PreserveBeforeChange(paths, inPlace);
  }
  // A copy writes to a descriptor whose open was confined; the file it is open on is checked
  // again all the same.
  int64_t CopyRange(int from, int to, size_t n) override {
    Confine("copy into", DescriptorPath(to), false);
    return base_.CopyRange(from, to, n);
  }
  int Sync(int) override { return 0; }
  int SyncFileSystem(int) override { return 0; }
  void SleepMs(unsigned) override {}

 private:
  // The path the descriptor is open on, or "" when the system does not say.
  static std::string DescriptorPath(int fd) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }

  void Confine(const char* call, const std::string& path, bool removes) const {
    if (!cutsAtNul_ && path.find('\0') != std::string::npos) return;  // refused below
    const std::string resolved = KernelPath(path, root_);
    if (resolved.empty()) return;  // the kernel refuses an empty path
    const bool inside = resolved.compare(0, root_.size() + 1, root_ + "/") == 0 && resolved.size() > root_.size() + 1;
    if (inside || (!removes && resolved == root_)) return;
    std::fprintf(stderr, "escape: %s %s (given as \"", call, resolved.c_str());
    for (char c : path) std::fprintf(stderr, c >= ' ' && c < 0x7F ? "%c" : "\\x%02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\") outside %s\n", root_.c_str());
    std::abort();
  }

  std::string root_;
  bool cutsAtNul_ = true;
};

struct StandIns {
  std::vector<std::string> Calls;
  bool Fail = false;

  ConversionFn Void(const char* name) {
    return [this, name] { Calls.push_back(name); };
  }
  ConversionFn Bool(const char* name) {
    return [this, name] {
      Calls.push_back(name);
      return !Fail;
    };
  }
  Conversions Make() {
    Conversions c;
    c[Conversion::LastReadPointers] = Void("UpdateLastReadPointers");
    c[Conversion::GroupDataA11] = Void("UpdateGroupDataA11");
    c[Conversion::FileListIndexes] = Void("CreateFileListIndexes");
    c[Conversion::ThemeDefinitions] = Void("ConvertThemeDefinitions");
    c[Conversion::ScanSettings] = Bool("UpdateScanSettings");
    c[Conversion::ConfigA37] = Bool("UpdateConfigA37");
    c[Conversion::UserRecords] = Bool("UpdateUserRecords");
    c[Conversion::FileBaseRecords] = Bool("UpdateFileBaseRecords");
    c[Conversion::MessageBaseRecords] = Bool("UpdateMessageBaseRecords");
    c[Conversion::ServerRecords] = Bool("UpdateServerRecords");
    c[Conversion::EventRecords] = Bool("UpdateEventRecords");
    c[Conversion::UserPasswords] = Bool("UpdateUserPasswords");
    c[Conversion::ConfigA39] = Bool("UpdateConfigA39");
    c[Conversion::MigrateThemes] = Void("MigrateThemes");
    c[Conversion::ConfigAndGroupsA44] = Void("UpdateConfigAndGroupsA44");
    c[Conversion::ConfigA46] = Bool("UpdateConfigA46");
    return c;
  }
};

// The scratch directory without its slash.
const std::string& Root() {
  static const std::string root = fuzz::ScratchDir().substr(0, fuzz::ScratchDir().size() - 1);
  return root;
}

// The root is the current directory of a run; the fuzzer's own (relative) paths need the
// directory it was started in back afterwards.
class InRoot {
 public:
  InRoot() : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0 || ::chdir(Root().c_str()) != 0) fuzz::Fail("cannot enter the scratch directory");
  }
  ~InRoot() {
    if (::fchdir(previous_) != 0) fuzz::Fail("cannot leave the scratch directory");
    ::close(previous_);
  }
  InRoot(const InRoot&) = delete;
  InRoot& operator=(const InRoot&) = delete;

 private:
  int previous_;
};

// The data directory is part of the installation wherever the header puts it (a run works
// there by design, with the rights of the installation's owner), so a header whose data path
// (without NUL bytes) lies outside the scratch root gets "data/" in its place: the run then acts
// where the guard can watch it, and every change outside the root is an escape.
std::string WithDataPathInside(std::string config, const std::string& root) {
  constexpr size_t kDataPathAt = 98, kDataPathCapacity = 80;
  if (config.size() <= kDataPathAt) return config;
  const size_t length = std::min<size_t>(static_cast<uint8_t>(config[kDataPathAt]), kDataPathCapacity);
  const std::string path = config.substr(kDataPathAt + 1, length);
  if (path.find('\0') != std::string::npos) return config;
  const std::string resolved = path.empty() ? root : KernelPath(path, root);
  if (resolved == root || resolved.compare(0, root.size() + 1, root + "/") == 0) return config;
  config.resize(std::max(config.size(), kDataPathAt + 1 + 5), '\0');
  config[kDataPathAt] = 5;
  config.replace(kDataPathAt + 1, 5, "data/");
  return config;
}

constexpr uint8_t kSampleMode = 4;

// The fields of a record file that name files: a patch there would send the run's writes to
// wherever the damaged path leads, which the installation's own files may do by design.
std::vector<Field> PathFields(const std::string& name, const std::string& version) {
  const bool current = AtOrAfter(version, "1.12 A39");
  if (name == kConfigFileName) return {header_layout::DataVersion, header_layout::RootPath, header_layout::DataPath};
  if (name == "mbases.dat") {
    return current ? std::vector<Field>{message_area_112::FileName, message_area_112::Path}
                   : std::vector<Field>{legacy_message_area::FileName, legacy_message_area::Path};
  }
  if (name == "fbases.dat") return {current ? file_area_112::FileName : legacy_file_area::FileName};
  if (name == "theme.dat") {
    return RecordSizeAt(name, version) == theme_entry_768::kSize
               ? std::vector<Field>{theme_entry_768::FileName, theme_entry_768::TextPath, theme_entry_768::MenuPath,
                                    theme_entry_768::ScriptPath}
               : std::vector<Field>{theme_entry_576::FileName, theme_entry_576::TextPath, theme_entry_576::MenuPath,
                                    theme_entry_576::ScriptPath};
  }
  return {};
}

// True when offset of the file lies in one of its path fields.
bool InPathField(const std::string& path, const std::string& version, size_t offset) {
  const std::string name = std::filesystem::path(path).filename().string();
  const uint32_t size = name == kConfigFileName ? 0 : RecordSizeAt(name, version);
  const size_t within = size == 0 ? offset : offset % size;
  for (const Field& f : PathFields(name, version)) {
    if (within >= f.Offset && within < f.End()) return true;
  }
  return false;
}

// Every regular file of the installation, in name order.
std::vector<std::string> InstallationFiles(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Patch(const std::string& root, const std::string& version, const uint8_t* patch) {
  const std::vector<std::string> files = InstallationFiles(root);
  if (files.empty()) return;
  const std::string& file = files[(patch[0] & 0x7F) % files.size()];
  std::string bytes = fuzz::ReadFileOrEmpty(file);
  const size_t offset = patch[1] | static_cast<size_t>(patch[2]) << 8;
  if ((patch[0] & 0x80) != 0) {
    bytes.resize(offset % (bytes.size() + 1));
  } else {
    if (bytes.empty() || InPathField(file, version, offset % bytes.size())) return;
    bytes[offset % bytes.size()] = static_cast<char>(patch[3]);
  }
  fuzz::WriteFileOrDie(file, bytes);
}

CheckReport CheckHere(Platform& platform, const std::string& root) {
  CheckOptions options;
  options.Directory = root;
  options.FreeBytes = [](const std::string&) { return int64_t{1} << 40; };
  options.DerivationNanoseconds = [] { return int64_t{1'000'000}; };
  return CheckInstallation(platform, options);
}

int RunRealChain(Platform& platform, size_t steps) {
  UpgradeChain chain = BuildUpgradeChain(RealConversions());
  chain.Steps.resize(std::min(steps, chain.Steps.size()));
  const char* argv[] = {"tarpon-update", "--no-undo"};
  return RunUpdater(platform, chain, 2, argv, fuzz::QuietConsole());
}

void SampleRun(const uint8_t* data, size_t size) {
  const std::string& root = Root();
  const sample::SampleOptions options{.Users = 3, .MessageBases = 2, .FileAreas = 2, .FilesPerArea = 2, .Themes = 2};
  if (sample::WriteSampleInstallation(fuzz::HarnessPlatform(), root, options).Status != sample::SampleStatus::kWritten) {
    fuzz::Fail("cannot write the sample installation");
  }
  InRoot inRoot;
  static ConfinedPlatform confined(fuzz::HarnessPlatform(), root);
  const std::vector<StepDefinition>& steps = UpgradeSteps();
  const size_t start = size > 1 ? data[1] % (steps.size() + 1) : 0;
  const std::string version = start < steps.size() ? steps[start].Guards.front() : LatestVersion;
  (void)RunRealChain(confined, start);
  for (size_t at = 2; at + 4 <= size && at < 2 + 4 * 8; at += 4) Patch(root, version, data + at);
  const CheckReport before = CheckHere(confined, root);
  const int code = RunRealChain(confined, steps.size());
  const CheckReport after = CheckHere(confined, root);
  if (code != 0 || after.DataVersion != LatestVersion || before.ExitCode != kCheckClean) return;
  if (after.ExitCode != kCheckClean) {
    std::fprintf(stderr, "from %s: %s\n", version.c_str(), after.Summary.c_str());
    for (const CheckProblem& p : after.Problems) std::fprintf(stderr, "  [%s] %s\n", p.Kind.c_str(), p.Text.c_str());
    fuzz::Fail("a run from an installation that verified clean left one that does not");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = Root();
  fuzz::ClearScratchDir();
  const uint8_t flags = size > 0 ? data[0] : 0;
  if ((flags & kSampleMode) != 0) {
    SampleRun(data, size);
    return 0;
  }
  fuzz::WriteFileOrDie(root + "/tarpon.dat", WithDataPathInside(std::string(fuzz::TextFrom(data, size, 1)), root));
  if (::mkdir((root + "/data").c_str(), 0700) != 0) fuzz::Fail("cannot create data/");

  InRoot inRoot;
  StandIns standIns;
  standIns.Fail = (flags & 2) != 0;
  static ConfinedPlatform confined(fuzz::HarnessPlatform(), root);
  const char* argv[] = {"tarpon-update", "PASSWORD"};
  const int code =
      RunUpdater(confined, BuildUpgradeChain(standIns.Make()), (flags & 1) ? 2 : 1, argv, fuzz::QuietConsole());
  fuzz::Check(code >= 0 && code <= 2, "an exit code the program does not document");
  return 0;
}
