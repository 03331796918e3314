/*
 * Holds what the harnesses run on: a platform, a Files object, a scratch directory and a console,
 * each a function-local static built at its first call and shared for the rest of the process.
 * ScratchFiles and QuietConsole both sit on HarnessPlatform, while the fixture helpers go straight
 * to POSIX calls. A broken property or a failed fixture write ends in Fail, which aborts.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <limits.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "support/console.h"
#include "platform/platform.h"

namespace tarpon::fuzz {

std::vector<uint8_t> RecordFrom(const uint8_t* data, size_t size, size_t recordSize, size_t offset) {
  std::vector<uint8_t> record(recordSize, 0);
  // The test keeps size - offset from wrapping when the offset is past the end. With size 10,
  // offset 8 and recordSize 4, two bytes are copied and the last two stay zero.
  if (offset < size) std::memcpy(record.data(), data + offset, std::min(recordSize, size - offset));
  return record;
}

std::string_view TextFrom(const uint8_t* data, size_t size, size_t offset) {
  if (offset >= size) return {};
  return std::string_view(reinterpret_cast<const char*>(data) + offset, size - offset);
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW* ftw) {
  // Level 0 is the directory itself, which stays. FTW_DEPTH hands over a directory after its
  // contents, so remove can find it empty.
  if (ftw->level > 0) ::remove(path);
  return 0;
}

void RemoveInside(const std::string& dir) {
  ::nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

struct Scratch {
  std::string Path;
  Scratch() {
    // A memory file system when there is one: the harnesses write small files at every run.
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tarpon-fuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp replaces the X's in place, so it needs a writable, terminated array.
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) Fail("cannot create the scratch directory");
    char resolved[PATH_MAX];
    if (::realpath(buffer.data(), resolved) == nullptr) Fail("cannot resolve the scratch directory");
    Path = std::string(resolved) + "/";
  }
  ~Scratch() {
    RemoveInside(Path);
    ::rmdir(Path.c_str());
  }
};

}  // namespace

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.Path;
}

void ClearScratchDir() { RemoveInside(ScratchDir()); }

void WriteFileOrDie(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot write a fixture file");
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    // Zero counts as a failure too, since at would not advance and the loop would not end.
    if (n <= 0) Fail("cannot write a fixture file");
    at += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string ReadFileOrEmpty(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

Console& QuietConsole() {
  static std::string out, errors;
  static Console console(HarnessPlatform(), &out, &errors);
  out.clear();
  errors.clear();
  return console;
}

namespace {

class NoSyncPlatform : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  int Sync(int) override { return 0; }
  int SyncFileSystem(int) override { return 0; }
  void SleepMs(unsigned) override {}
};

}  // namespace

Platform& HarnessPlatform() {
  static const std::unique_ptr<Platform> posix = NewPosixPlatform();
  // Declared after posix, so it is destroyed before the platform it forwards to.
  static NoSyncPlatform platform(*posix);
  return platform;
}

Files& ScratchFiles() {
  static Files files(HarnessPlatform());
  return files;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace tarpon::fuzz
