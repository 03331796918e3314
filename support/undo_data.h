// The undo data of the last run that changed anything, so that the run can be taken back.
//
// A run keeps the committed journal of each of its steps instead of removing it, in
// "tarpon-update.undo/" of the installation root (0700, files 0600):
//   1/, 2/, ...   the committed journals of the run's steps, in order (journal.h)
//   run           what the run was, a text file of lines:
//                   tarpon-update undo 1
//                   made <seconds since the epoch>
//                   step <n> <from version> <to version>
//                   file <kind> <size> <mtime seconds> <mtime nanoseconds> <inode> <path>
//                   finished
//                 kind: f plain file, d directory, o anything else, - absent; versions and
//                 paths escaped as in the manifest. One file line for every path a step changed,
//                 as the run left it; "finished" once the run has ended.
//   undoing       present from the start of an undo to its end
// The first commit of a run replaces the undo data of the run before it: there is only ever
// the last run's.
#ifndef TARPON_SUPPORT_UNDO_DATA_H_
#define TARPON_SUPPORT_UNDO_DATA_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/journal_trash.h"
#include "support/platform.h"

namespace tarpon {

// The state of a path as the run left it.
struct PathState {
  std::string Path;
  char Kind = '-';  // 'f', 'd', 'o', '-'
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  uint64_t Inode = 0;
};

// The state of path now, over p.
PathState StateOf(Platform& p, const std::string& path);
// True when the path is as it was: a plain file with the same size, time and inode, a
// directory still a directory, anything else of the same kind.
bool Unchanged(const PathState& then, const PathState& now);

struct UndoStep {
  int Number = 0;  // the name of its journal directory
  std::string From, To;
};

struct UndoRun {
  int64_t Made = 0;
  std::vector<UndoStep> Steps;
  std::vector<PathState> Files;
  bool Finished = false;
};

std::string FormatUndoRun(const UndoRun& run);
// False when the text is not a complete description of a run.
bool ParseUndoRun(const std::string& text, UndoRun* run);

// Keeps the committed journals of a run as its undo data. Lives for the run.
class UndoKeeper : public CommittedJournals {
 public:
  // For the installation in the current directory; made is the run's start (seconds since the
  // epoch). The old undo data goes to trash when the first step commits.
  UndoKeeper(JournalTrash& trash, int64_t made);

  // The versions of the step whose commit comes next.
  void NextStep(const std::string& from, const std::string& to);
  // Moves the committed journal into the undo data and notes what the run has left so far.
  [[nodiscard]] bool Take(Platform& p, const std::string& journalDir, const std::string& root,
                          const std::vector<UndoRecord>& records) override;
  // Notes the state the run left every changed path in, and that the run has ended. Nothing
  // when no step committed.
  void Finish();

 private:
  bool Start(Platform& p);
  int WriteRun(Platform& p, bool finished);

  JournalTrash& trash_;
  std::string root_, dir_;
  UndoRun run_;
  std::set<std::string> paths_;
  std::string from_, to_;
  bool started_ = false;
};

// What the undo data of the installation root root holds, read and checked as recovery checks
// a journal. Returns 0 with *run; -ENOENT when there is none; -EPERM with *refusal when it
// cannot be trusted; another -errno when it cannot be read.
int ReadUndoData(Platform& p, const std::string& root, UndoRun* run, std::string* refusal);

// The bytes the undo data takes on the disk (blocks of files it alone holds); 0 when none.
int64_t UndoDataBytes(Platform& p, const std::string& root);

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string RunDateText(Platform& p, int64_t seconds);

}  // namespace tarpon

#endif  // TARPON_SUPPORT_UNDO_DATA_H_
