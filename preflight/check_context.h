// The state of one pre-flight check while it walks the pending steps: what it found on disk,
// what the earlier steps of the run will have written by the time a later step reads it, the
// disk space the steps take, and the report it fills. Every probe only reads.
#ifndef TARPON_PREFLIGHT_CHECK_CONTEXT_H_
#define TARPON_PREFLIGHT_CHECK_CONTEXT_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/file_io.h"
#include "files/files.h"
#include "installation/config_header.h"
#include "installation/upgrade_steps.h"
#include "journal/own_files.h"
#include "preflight/preflight.h"

namespace tarpon {

// What the check knows of one path: as found, or as an earlier step of the run leaves it.
struct FileFacts {
  bool Exists = false;
  bool IsDirectory = false;
  bool Readable = false;
  bool Writable = false;
  bool Predicted = false;
  int64_t Size = 0;
};

// The file for the report as facts describe it: its path, the access the step makes to it,
// whether it is there and its size. Record counts and Predicted are left for the caller.
CheckedFile FileAsFound(const std::string& path, FileAccess access, const FileFacts& facts);

class CheckContext {
 public:
  // Reads through platform.
  CheckContext(Platform& platform, CheckReport& report, const CheckOptions& options, const RecConfigHeader& header);

  // The file system the check reads through; it writes nothing, so no barrier is ever due.
  Files& Fs() const { return files_; }
  Platform& System() const { return files_.System(); }

  // A path of the installation as the program would open it from the root: relative paths
  // are taken from the installation directory.
  std::string Resolve(const std::string& path) const;
  std::string Root() const { return Resolve(header_.RootPath()); }
  std::string Data() const { return Resolve(header_.DataPath()); }
  std::string DataFile(const std::string& name) const;
  const RecConfigHeader& Header() const { return header_; }

  FileFacts Facts(const std::string& path) const;
  // The path as it is on disk now, whatever an earlier step of the run is predicted to leave.
  static FileFacts FactsOnDisk(Platform& p, const std::string& path);

  // The record file as the step will find it, added to the conversion's files (and returned).
  // A trailing partial record of a file found on disk is reported, with what the run does to it.
  CheckedFile RecordFile(CheckedConversion& conversion, const std::string& path, FileAccess access,
                          uint32_t recordSize, const std::string& trailingEffect);
  // A file the step writes, of the given size (in records of recordSize bytes, 0: no records).
  void NewFile(CheckedConversion& conversion, const std::string& path, int64_t bytes, uint32_t recordSize);

  // Problems a run would meet opening the path: a directory where a file belongs, or a file
  // that cannot be opened for reading and writing (each open would be retried for 3 seconds).
  void RequireOpenable(const std::string& path);
  // The file can be created: an existing one is openable, else its directory takes new files.
  void RequireCreatable(const std::string& path);
  // The directory can be listed, and its files erased.
  void RequireDirectoryAccess(const std::string& path);

  void Problem(const std::string& kind, const std::string& path, const std::string& text);
  void Note(const std::string& text);
  // True when a problem already names the path.
  bool Reported(const std::string& path) const;

  // The run will hold bytes more on the file system of path from now on; at the end of the
  // step, Release gives them back.
  void Use(const std::string& path, int64_t bytes);
  void ReleaseAtStepEnd(const std::string& path, int64_t bytes);
  // After an earlier step the path holds bytes (-1: the file is gone).
  void Predict(const std::string& path, int64_t bytes);

  void BeginStep(const StepDefinition& step);
  void EndStep();
  int Step() const { return step_; }
  // The step being checked as the chain declares it; only between BeginStep and EndStep.
  const StepDefinition& Declared() const { return *declared_; }
  // The space needs, one per file system, with the free space of each.
  std::vector<SpaceNeed> SpaceNeeds() const;

  // The number of whole user records of users.dat (the scan step writes one record per user).
  int64_t UserCount() const;

  // The run derives that many password keys more.
  // False when the run's duration is not estimated: the derivations need not be counted.
  bool CountsDerivations() const;
  void Derive(int64_t keys) { derivations_ += keys; }
  int64_t Derivations() const { return derivations_; }
  // Every byte the run writes, as Use counted it.
  int64_t BytesWritten() const { return written_; }
  // The run makes that many syncs more.
  void Sync(int64_t syncs) { syncs_ += syncs; }
  int64_t Syncs() const { return syncs_; }
  // PathKey of path, resolved once: the check changes nothing on the disk. A path whose last
  // name is no symbolic link is its resolved directory and that name, each directory resolved once.
  const std::string& KeyOf(const std::string& path) const;

 private:
  struct Device {
    std::string Path;
    int64_t Running = 0;
    int64_t Peak = 0;
  };
  Device& DeviceOf(const std::string& path);
  // FactsOnDisk of path, taken once; from the stat KeyOf took, when it took one.
  const FileFacts& DiskFacts(const std::string& path) const;
  // FactsOnDisk of a path that exists, a directory or not, of the given size.
  static FileFacts FactsOfEntry(Platform& p, const std::string& path, bool isDirectory, int64_t size);

  mutable Files files_;
  mutable ResolvedDirectories resolvedDirs_;
  CheckReport& report_;
  const CheckOptions& options_;
  const RecConfigHeader& header_;
  std::string base_;  // the installation directory, ending with "/"
  int step_ = 0;
  const StepDefinition* declared_ = nullptr;
  std::map<std::string, int64_t> predicted_;
  mutable std::unordered_map<std::string, std::string> keys_;
  mutable std::unordered_map<std::string, FileFacts> disk_;
  // What KeyOf's stat of a path whose last name is no link found, until DiskFacts takes it:
  // whether the path is a directory, and its size; nullopt when there is nothing at the path.
  struct NameStat {
    bool IsDirectory = false;
    int64_t Size = 0;
  };
  mutable std::unordered_map<std::string, std::optional<NameStat>> nameStats_;
  std::map<dev_t, Device> devices_;
  std::unordered_map<std::string, dev_t> deviceOfDir_;  // by the directory DeviceOf starts from
  std::vector<std::pair<std::string, int64_t>> releases_;
  std::set<std::string> reported_;
  std::set<std::string> reportedPaths_;
  int64_t derivations_ = 0;
  int64_t written_ = 0;
  int64_t syncs_ = 0;
};

// The estimate of the run's duration from the derivations and bytes it counted (estimate.cpp).
DurationEstimate EstimateDuration(Platform& platform, const CheckOptions& options, int64_t legacyPasswords, int64_t bytesToWrite,
                                  int64_t syncs);

// The number with the word for it: one for 1, many otherwise ("1 record", "3 records").
std::string Plural(int64_t n, const char* one, const char* many);

// Rounds a file size up to whole 4096-byte blocks, as file systems allocate it.
int64_t BlockBytes(int64_t bytes);

}  // namespace tarpon

#endif  // TARPON_PREFLIGHT_CHECK_CONTEXT_H_
