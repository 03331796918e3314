// The pre-flight check of an installation: what a run of tarpon-update would do to it, and
// every problem that would stop or damage that run. The check only reads: files are opened
// read-only, directories are listed and entries examined, nothing is created, changed or removed.
#ifndef TARPON_CHECK_PREFLIGHT_H_
#define TARPON_CHECK_PREFLIGHT_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarpon {

// Exit codes of tarpon-check.
constexpr int kCheckClean = 0;       // a run would complete cleanly
constexpr int kCheckProblems = 1;    // at least one problem was found
constexpr int kCheckUnusable = 2;    // bad usage, or tarpon.dat missing, unreadable or too short

// A file (or a group of like files, one per base or per theme) that a conversion touches.
struct CheckedFile {
  std::string Name;         // the path, or for a group the pattern of the paths
  std::string Access;       // "read", "update" (in place), "write", "erase"
  uint32_t Files = 1;       // files in the group
  uint32_t Present = 0;     // how many of them exist now (or will, when Predicted)
  int64_t Bytes = 0;        // total size: as found, or as the run will write it
  uint32_t RecordSize = 0;  // 0 for files that are not record files
  int64_t Records = 0;      // whole records
  int64_t TrailingBytes = 0;  // bytes after the last whole record
  bool Predicted = false;   // the size is what an earlier step of the run will leave
  bool Directories = false;  // the group is of directories: Bytes are of the files in them
};

struct CheckedConversion {
  std::string Name;  // the conversion as the upgrade chain names it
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
                     // "theme-kept", "themes", "journal", "space", "missing", "version",
                     // "config"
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

struct CheckReport {
  std::string Directory;  // the installation root as given
  std::string Error;      // set when the check could not run (exit code 2)
  std::string DataVersion, LatestVersion, RootPath, DataPath;
  int64_t ConfigSize = 0;
  std::vector<CheckedStep> Steps;
  std::vector<SpaceNeed> Space;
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
};

// Examines the installation and reports the pending steps, their files and every problem.
// Never writes. ExitCode and Summary are always set; Error is set for exit code 2.
CheckReport CheckInstallation(const CheckOptions& options);

// The writers of the report: text for the operator, one JSON document for tools.
std::string ReportText(const CheckReport& report);
std::string ReportJson(const CheckReport& report);

}  // namespace tarpon

#endif  // TARPON_CHECK_PREFLIGHT_H_
