/*
 * Works out what a conversion run would find, write and fail on, without changing a file itself.
 * Questions about a path are answered from the sizes that earlier steps predicted and only then
 * from the disk, whose answers are cached for the life of the context. BeginStep and EndStep
 * bracket the work of a step: problems found between them carry its number, and the space it gives
 * up is deducted only at its end. Problems and notes go to the report as they are found, while the
 * space needed on each file system builds up as a running total and a peak, which SpaceNeeds reads
 * afterwards.
 */
#include "preflight/check_context.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "convert/user_layout.h"
#include "files/file_io.h"
#include "files/paths.h"
#include "platform/platform.h"
#include "support/strings.h"

namespace tarpon {
namespace {

constexpr int64_t kBlockSize = 4096;

// The operating system's answer, or -1 when it has none.
int64_t SystemFreeBytes(Platform& p, const std::string& path) {
  uint64_t bytes = 0;
  if (p.FreeBytes(path, &bytes) != 0) return -1;
  return static_cast<int64_t>(bytes);
}

}  // namespace

std::string Plural(int64_t n, const char* one, const char* many) { return IntToText(n) + " " + (n == 1 ? one : many); }

// Rounds up to whole blocks: 1 and 4096 both give 4096, and 4097 gives 8192. Zero and negative
// sizes take nothing.
int64_t BlockBytes(int64_t bytes) {
  if (bytes <= 0) return 0;
  return (bytes + kBlockSize - 1) / kBlockSize * kBlockSize;
}

bool CheckContext::CountsDerivations() const { return options_.Estimate; }

CheckContext::CheckContext(Platform& platform, CheckReport& report, const CheckOptions& options,
                           const RecConfigHeader& header)
    : files_(platform),
      resolvedDirs_(platform),
      report_(report), options_(options), header_(header), base_(WithTrailingSlash(options.Directory)) {
  // An empty Directory option means the current directory.
  if (options.Directory.empty()) base_ = "./";
}

// Absolute paths pass through unchanged, and an empty path gives the base directory itself.
std::string CheckContext::Resolve(const std::string& path) const {
  if (!path.empty() && path[0] == '/') return path;
  return ShortCat({base_, path});
}

// Data path and name are joined with nothing between them, so any separator must already be in one
// of the two.
std::string CheckContext::DataFile(const std::string& name) const {
  return Resolve(ShortCat({header_.DataPath(), name}));
}

CheckedFile FileAsFound(const std::string& path, FileAccess access, const FileFacts& facts) {
  return CheckedFile{.Name = path, .Access = access, .Present = facts.Exists ? 1u : 0u, .Bytes = facts.Size};
}

// A prediction hides the disk entirely. It is looked up by KeyOf, so another spelling of the same
// path finds it too.
FileFacts CheckContext::Facts(const std::string& path) const {
  FileFacts facts;
  if (auto it = predicted_.find(KeyOf(path)); it != predicted_.end()) {
    facts.Predicted = true;
    // A negative predicted size means the file will be gone by then; zero is an existing empty
    // file.
    facts.Exists = it->second >= 0;
    facts.Readable = facts.Writable = facts.Exists;
    facts.Size = std::max<int64_t>(it->second, 0);
    return facts;
  }
  return DiskFacts(path);
}

// Caches by the path as written. KeyOf may have left a stat of the same path in nameStats_, which
// saves a second one here.
const FileFacts& CheckContext::DiskFacts(const std::string& path) const {
  auto it = disk_.find(path);
  if (it != disk_.end()) return it->second;
  auto known = nameStats_.find(path);
  FileFacts facts;
  if (known == nameStats_.end()) {
    facts = FactsOnDisk(files_.System(), path);
  } else {
    // An entry without a value records that the name was not found, so the facts keep their
    // defaults and no system call is made.
    if (known->second) facts = FactsOfEntry(files_.System(), path, known->second->IsDirectory, known->second->Size);
    nameStats_.erase(known);
  }
  return disk_.emplace(path, facts).first->second;
}

// Every failure of the stat counts as absent, not only a missing name.
FileFacts CheckContext::FactsOnDisk(Platform& p, const std::string& path) {
  struct stat st;
  if (path.empty() || p.Stat(path, &st) != 0) return {};
  return FactsOfEntry(p, path, S_ISDIR(st.st_mode), st.st_size);
}

FileFacts CheckContext::FactsOfEntry(Platform& p, const std::string& path, bool isDirectory, int64_t size) {
  FileFacts facts;
  facts.Exists = true;
  facts.IsDirectory = isDirectory;
  facts.Size = isDirectory ? 0 : size;
  // Most files allow both: one probe then answers for the two.
  if (p.Access(path, R_OK | W_OK) == 0) {
    facts.Readable = facts.Writable = true;
  } else {
    facts.Readable = p.Access(path, R_OK) == 0;
    facts.Writable = p.Access(path, W_OK) == 0;
  }
  return facts;
}

CheckedFile CheckContext::RecordFile(CheckedConversion& conversion, const std::string& path, FileAccess access,
                                      uint32_t recordSize, const std::string& trailingEffect) {
  const FileFacts facts = Facts(path);
  CheckedFile file{.Name = path, .Access = access, .RecordSize = recordSize, .Predicted = facts.Predicted};
  if (facts.Exists && !facts.IsDirectory) {
    file.Present = 1;
    file.Bytes = facts.Size;
    // For example, 1050 bytes in 100-byte records give 10 records and 50 trailing bytes. A record
    // size of 0 means the file has no fixed records, and avoids dividing by zero.
    file.Records = recordSize ? facts.Size / recordSize : 0;
    file.TrailingBytes = recordSize ? facts.Size % recordSize : 0;
  }
  if (facts.Exists) RequireOpenable(path);
  if (file.TrailingBytes != 0 && !facts.Predicted) {
    Problem("size", path,
            path + " holds " + IntToText(file.TrailingBytes) + " bytes after its last whole " +
                IntToText(recordSize) + "-byte record: " + trailingEffect);
  }
  conversion.Files.push_back(file);
  return file;
}

void CheckContext::NewFile(CheckedConversion& conversion, const std::string& path, int64_t bytes,
                           uint32_t recordSize) {
  // Must come before Predict for the same path: once that has a size, Facts answers with it, so
  // the access check is skipped and Present becomes 1. Space is not booked here either; that is
  // left to Use.
  RequireCreatable(path);
  const FileFacts now = Facts(path);
  conversion.Files.push_back(CheckedFile{.Name = path,
                                        .Access = FileAccess::Write,
                                        .Present = now.Exists && !now.IsDirectory ? 1u : 0u,
                                        .Bytes = bytes,
                                        .RecordSize = recordSize,
                                        .Records = recordSize != 0 ? bytes / recordSize : 0,
                                        .Predicted = true,
                                        .ToWrite = 1});
}

void CheckContext::RequireOpenable(const std::string& path) {
  const FileFacts facts = Facts(path);
  // A missing file is no problem here, and a predicted one has no permissions on the disk to test
  // yet.
  if (!facts.Exists || facts.Predicted) return;
  if (facts.IsDirectory) {
    Problem("access", path,
            path + " is a directory: a run would retry opening it for 3 seconds and then fail");
  } else if (!facts.Readable || !facts.Writable) {
    Problem("access", path,
            path + " cannot be opened for reading and writing: a run would retry each open for 3 seconds "
                   "and then fail");
  }
}

void CheckContext::RequireCreatable(const std::string& path) {
  const FileFacts facts = Facts(path);
  if (facts.Exists) {
    RequireOpenable(path);
    return;
  }
  const std::string dir = ParentOf(path);
  const FileFacts parent = Facts(dir);
  // The disk as it is now says nothing about a directory that has a prediction.
  if (parent.Predicted) return;
  if (!parent.Exists || !parent.IsDirectory) {
    // Making an entry takes both write and search permission on the directory.
    Problem("missing", dir, "the directory " + dir + " does not exist: a run cannot create " + path);
  } else if (files_.System().Access(dir, W_OK | X_OK) != 0) {
    Problem("access", dir,
            "no new files can be created in " + dir + ": a run would retry creating " + path +
                " for 3 seconds and then fail");
  }
}

void CheckContext::RequireDirectoryAccess(const std::string& path) {
  const FileFacts facts = Facts(path);
  if (!facts.Exists || !facts.IsDirectory || facts.Predicted) return;
  if (files_.System().Access(path, R_OK | W_OK | X_OK) != 0) {
    Problem("access", path,
            "the directory " + path + " cannot be opened for reading and writing: a run cannot copy or "
                                      "remove its files");
  }
}

void CheckContext::Problem(const std::string& kind, const std::string& path, const std::string& text) {
  // The step is not part of the key, so a problem met again in a later step stays listed once,
  // under the step that found it first.
  if (!reported_.insert(kind + "\n" + path + "\n" + text).second) return;
  reportedPaths_.insert(KeyOf(path));
  report_.Problems.push_back(CheckProblem{kind, path, step_, text});
}

bool CheckContext::Reported(const std::string& path) const { return reportedPaths_.count(KeyOf(path)) != 0; }

void CheckContext::Note(const std::string& text) {
  if (std::find(report_.Notes.begin(), report_.Notes.end(), text) == report_.Notes.end()) {
    report_.Notes.push_back(text);
  }
}

CheckContext::Device& CheckContext::DeviceOf(const std::string& path) {
  // The nearest directory that exists decides the file system (the themes tree may not yet).
  const std::string start = ParentOf(path);
  auto known = deviceOfDir_.find(start);
  if (known != deviceOfDir_.end()) return devices_[known->second];
  std::string dir = start;
  struct stat st;
  while (files_.System().Stat(dir, &st) != 0 && dir != "/" && dir != ".") dir = ParentOf(dir);
  // The walk up can also end at "/" or "." without a successful stat; such paths share device
  // number 0.
  if (files_.System().Stat(dir, &st) != 0) st.st_dev = 0;
  deviceOfDir_.emplace(start, st.st_dev);
  Device& device = devices_[st.st_dev];
  // The first directory found on a device stands for it when SpaceNeeds asks for free space.
  if (device.Path.empty()) device.Path = WithTrailingSlash(dir);
  return device;
}

// Counts exact bytes in written_ but whole blocks on the device: 5000 bytes add 5000 to the one
// and 8192 to the other.
void CheckContext::Use(const std::string& path, int64_t bytes) {
  Device& device = DeviceOf(path);
  written_ += std::max<int64_t>(bytes, 0);
  device.Running += BlockBytes(bytes);
  device.Peak = std::max(device.Peak, device.Running);
}

// Held back until EndStep so that the peak includes old and new files together. Using 8192 bytes
// and releasing 4096 in one step peaks at 8192 and leaves 4096 running.
void CheckContext::ReleaseAtStepEnd(const std::string& path, int64_t bytes) {
  releases_.emplace_back(path, bytes);
}

void CheckContext::Predict(const std::string& path, int64_t bytes) { predicted_[KeyOf(path)] = bytes; }

// Builds the key from the resolved parent directory and the last name, which spares resolving each
// file in full. A final link, an empty name, "." or ".." goes through PathKey instead, as does a
// parent that does not resolve. The key is computed once per spelling.
const std::string& CheckContext::KeyOf(const std::string& path) const {
  auto it = keys_.find(path);
  if (it != keys_.end()) return it->second;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  std::string key;
  const bool plainName = !name.empty() && name != "." && name != "..";
  const int found = plainName ? files_.System().LinkStat(path, &st) : -EINVAL;
  if (plainName && !(found == 0 && S_ISLNK(st.st_mode))) {
    // No link at the end: the stat of the path is that of its last name.
    if (found == 0 && disk_.count(path) == 0) nameStats_.emplace(path, NameStat{S_ISDIR(st.st_mode), st.st_size});
    // Only ENOENT proves absence; after other errors DiskFacts does its own stat.
    if (found == -ENOENT && disk_.count(path) == 0) nameStats_.emplace(path, std::nullopt);
    const std::string& resolved = resolvedDirs_.Of(ParentOf(path));
    if (!resolved.empty()) key = ShortCat({WithTrailingSlash(resolved), name});
  }
  if (key.empty()) key = PathKey(files_, path);
  return keys_.emplace(path, std::move(key)).first->second;
}

void CheckContext::BeginStep(const StepDefinition& step) {
  step_ = step.Number;
  // Only the address is kept, so the definition must outlive the step. Releases still pending from
  // a step that was not ended are dropped, and their space stays counted.
  declared_ = &step;
  releases_.clear();
}

void CheckContext::EndStep() {
  // A run that keeps undo data keeps what its steps replace, in the undo data.
  if (!options_.KeepUndo) {
    for (const auto& [path, bytes] : releases_) DeviceOf(path).Running -= BlockBytes(bytes);
  }
  releases_.clear();
  step_ = 0;
  declared_ = nullptr;
}

std::vector<SpaceNeed> CheckContext::SpaceNeeds() const {
  std::vector<SpaceNeed> needs;
  for (const auto& [dev, device] : devices_) {
    // File systems on which nothing was booked are left out.
    if (device.Peak <= 0) continue;
    SpaceNeed need{device.Path, device.Peak, -1};
    // The option's function, when set, replaces the system's answer; from the system, -1 means the
    // free space is unknown.
    need.Free = options_.FreeBytes ? options_.FreeBytes(device.Path) : SystemFreeBytes(files_.System(), device.Path);
    needs.push_back(need);
  }
  return needs;
}

// Goes through Facts, so a predicted users.dat counts with its predicted size. A partial last
// record is not counted.
int64_t CheckContext::UserCount() const {
  const FileFacts users = Facts(DataFile("users.dat"));
  return users.Exists && !users.IsDirectory ? users.Size / kUserRecordSize : 0;
}

}  // namespace tarpon
