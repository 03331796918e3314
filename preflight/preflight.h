// The pre-flight check of an installation: what a run of tarpon-update would do to it, and
// every problem that would stop or damage that run. The check only reads: files are opened
// read-only, directories are listed and entries examined, nothing is created, changed or removed.
#ifndef TARPON_PREFLIGHT_PREFLIGHT_H_
#define TARPON_PREFLIGHT_PREFLIGHT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarpon {

// Exit codes of tarpon-check.
constexpr int kCheckClean = 0;       // a run would complete cleanly
constexpr int kCheckProblems = 1;    // at least one problem was found
constexpr int kCheckUnusable = 2;    // bad usage, or tarpon.dat missing, unreadable or too short

// What a conversion does to a file: reads it, changes it in place, writes it anew, erases it.
enum class FileAccess { Read, Update, Write, Erase };

// The word the reports print for access: "read", "update", "write", "erase".
const char* FileAccessWord(FileAccess access);

// A file (or a group of like files, one per base or per theme) that a conversion touches.
struct CheckedFile {
  std::string Name;         // the path, or for a group its description in words
  FileAccess Access = FileAccess::Read;
  uint32_t Files = 1;       // files in the group
  // How many of them are there: for files the step reads, updates or erases, when the step
  // runs (as an earlier step leaves them, when Predicted); for files the step writes, how many
  // are there now and will be replaced.
  uint32_t Present = 0;
  int64_t Bytes = 0;        // total size: as found, or as the run will write it
  uint32_t RecordSize = 0;  // 0 for files that are not record files
  int64_t Records = 0;      // whole records
  int64_t TrailingBytes = 0;  // bytes after the last whole record
  bool Predicted = false;   // the size is what the run will write, not what is on disk now
  bool Directories = false;  // the group is of directories: Bytes are of the files in them
  uint32_t ToWrite = 0;     // how many of them the step writes (FileAccess::Write)
};

struct CheckedConversion {
  std::string Name;   // the conversion as the upgrade chain names it: a stable identifier
  std::string Title;  // what it converts, in words ("last-read pointers")
  std::vector<CheckedFile> Files;
};

// One step the run would take, in order.
struct CheckedStep {
  int Number = 0;
  std::string From, To;
  std::vector<CheckedConversion> Conversions;
};

struct CheckProblem {
  std::string Kind;  // short key: "prompts", "size", "access", "shared", "theme-name",
                     // "theme-kept", "themes", "journal", "running", "space", "missing",
                     // "version", "config", "path", "owner", "undo"; the verifier's
                     // "records", "index", "scan", "password", "theme" (preflight/verify.h)
  std::string Path;  // the file or directory concerned ("" when none)
  int Step = 0;      // the step it concerns (0: the run as a whole)
  std::string Text;  // one sentence for the operator
};

// Disk space on one file system.
struct SpaceNeed {
  std::string Path;     // a directory on that file system
  int64_t Needed = 0;   // bytes the pending steps need at their peak
  int64_t Free = -1;    // bytes available to the operator (-1 unknown)
};

// How long a run of the pending steps should take, from what it does most: deriving a key for
// every legacy password, writing its files and making them durable.
struct DurationEstimate {
  int64_t LegacyPasswords = 0;         // keys the password upgrade derives
  // One key on one thread with the engine the run uses, measured on this machine (0 when
  // nothing is derived); the run may take twice as long on a busy machine.
  int64_t NanosecondsPerDerivation = 0;
  std::string Engine;                  // that engine's name ("AVX2")
  unsigned Workers = 0;                // the threads that derive at once: the run's, no more
                                       // than the processors and the batches of keys
  int64_t Syncs = 0;                   // fsyncs of files and directories the run makes, about
  int64_t FastSyncMicroseconds = 0;    // the time of one: on a cached or solid-state disk
  int64_t SlowSyncMicroseconds = 0;    // and on a hard disk or a busy machine
  int64_t BytesToWrite = 0;            // new files, copies, journal copies and rewrites
  int64_t SlowWriteRate = 0;           // bytes per second of a slow disk
  int64_t FastWriteRate = 0;           // and of a fast one
  int64_t LowMilliseconds = 0;         // the range of the whole run
  int64_t HighMilliseconds = 0;
};

// The write speeds the estimate assumes: a slow hard disk or network share, and a solid-state
// disk. Measuring the installation's disk would mean writing to it.
constexpr int64_t kSlowDiskBytesPerSecond = 50'000'000;
constexpr int64_t kFastDiskBytesPerSecond = 500'000'000;
constexpr int64_t kFastSyncMicroseconds = 20;
constexpr int64_t kSlowSyncMicroseconds = 10'000;
// The syncs of a run: each step's saves, barrier and commit, at most four whatever the number
// of files, bases and themes it changes.
constexpr int64_t kSyncsPerStep = 4;

// The undo data of the last run that changed anything, as tarpon-update --undo would use it.
struct UndoSummary {
  bool Present = false;
  std::string Made;      // when that run was made, local time
  std::string From, To;  // the data versions before and after it
  int64_t Bytes = 0;     // on the disk, files the installation shares aside
};

// What the verifier read of the installation at its stored data version.
struct VerifiedCounts {
  bool Done = false;        // false: the version is on no step, or verifying was not asked for
  int64_t RecordFiles = 0;  // record files read, tarpon.dat among them
  int64_t Users = 0;        // whole user records
  int64_t FileAreas = 0;    // whole file base records
  int64_t IndexKeys = 0;    // keys of the file list indexes (from 1.12 A3 on)
  int64_t Themes = 0;       // theme records (before 1.12 A44) or theme directories (from then on)
};

struct CheckReport {
  std::string Directory;  // the installation root as given
  std::string Installation;  // the same, resolved to an absolute path (as given when it cannot be)
  std::string Error;      // set when the check could not run (exit code 2)
  std::string DataVersion, LatestVersion, RootPath, DataPath;
  int64_t ConfigSize = 0;
  std::vector<CheckedStep> Steps;
  std::vector<SpaceNeed> Space;
  DurationEstimate Estimate;
  UndoSummary Undo;
  VerifiedCounts Verified;
  std::vector<CheckProblem> Problems;
  std::vector<std::string> Notes;  // worth knowing, but no obstacle to the run
  std::string Summary;
  int ExitCode = kCheckClean;
};

struct CheckOptions {
  std::string Directory = ".";  // the installation root, holding tarpon.dat
  // Bytes available to an unprivileged user on the file system holding path, or -1 when
  // unknown. Empty: ask the operating system.
  std::function<int64_t(const std::string& path)> FreeBytes;
  // Nanoseconds one key derivation of the password upgrade takes on this machine. Empty: time
  // a few derivations now (in memory; nothing is written) and take the fastest.
  std::function<int64_t()> DerivationNanoseconds;
  // The run keeps undo data (tarpon-update without --no-undo): the files its steps replace and
  // the journals' copies stay on the disk until the undo data is forgotten or replaced.
  bool KeepUndo = true;
  // Every data file is also verified against its layout at the stored version (verify.h).
  bool Verify = true;
  // The duration of the run is estimated: the keys the password upgrade would derive are
  // counted, which reads every user record. Without it the report's estimate stays empty.
  bool Estimate = true;
  // Whom a run started by root would work as is found, by the run's own walk of the
  // installation's trees. The space a run asks for comes after the run has made that walk.
  bool Owner = true;
  // The workers the run would derive password keys on (tarpon-update --jobs); 0: one per
  // processor, as the run takes by default.
  unsigned Jobs = 0;
};

// Examines the installation and reports the pending steps, their files and every problem, and
// verifies its data files at the stored version, reading through platform. Never writes.
// ExitCode and Summary are always set; Error is set for exit code 2.
CheckReport CheckInstallation(Platform& platform, const CheckOptions& options);

// The disk space the pending steps of the installation in directory need at their peak, one
// entry per file system, with the free space of each: the Space of CheckInstallation (the same
// computation, without the estimate of the duration: no key derivation is timed and no user
// record read to count them, and no walk for a run started by root, which has made it). keepUndo
// as in CheckOptions.
std::vector<SpaceNeed> PendingSpaceNeeds(Platform& platform, const std::string& directory, bool keepUndo);

// The writers of the report: text for the operator, one JSON document for tools.
std::string ReportText(const CheckReport& report);
std::string ReportJson(const CheckReport& report);

}  // namespace tarpon

#endif  // TARPON_PREFLIGHT_PREFLIGHT_H_
