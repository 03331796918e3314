// The undo data of the last run that changed anything, so that the run can be taken back.
//
// A run keeps the committed journal of each of its steps instead of removing it, in
// "tarpon-update.undo/" of the installation root (0700, every file in it 0600):
//   1/, 2/, ...   the committed journals of the run's steps, in order (journal.h); each
//                 manifest names its step ("undo <n>") and ends with its sealed committed mark
//   run           what the run was, a text file of lines:
//                   tarpon-update undo 2
//                   made <seconds since the epoch>
//                   from <the data version the run started from>
//                   step <n> <from version> <to version>
//                   file <kind> <size> <mtime s> <mtime ns> <ctime s> <ctime ns> <inode> <digest> <path>
//                   finished
//                   end <CRC-64 of every byte before this line, 16 hexadecimal digits>
//                 kind: f plain file, d directory, o anything else, - absent; digest: the
//                 Digest64 of a plain file's bytes, 16 hexadecimal digits; versions and
//                 paths escaped as in the manifest. One file line for every path a step changed,
//                 as the run left it; "finished" once the run has reached the latest revision.
//                 The file is replaced whole (written beside it, synced, renamed) twice a run:
//                 when its first step is taken in (naming no step yet, for when the run was
//                 made) and when the run ends. A start after a crash adds the steps it finds
//                 in the undo data that the file does not name.
//   undoing       present from the start of an undo to its end
//
// One run, from where the operator started to the latest revision, owns the undo data: a run
// that resumes an interrupted one (killed, cut off, out of space, an I/O error) extends it; only
// a run that starts after a finished one replaces it, when its first step commits.
//
// A step's journal names its place in the undo data before its first record, so a journal that
// committed but was not taken in (a fault right after the mark) still belongs to it: the next
// start moves it in (SettleUndoData) instead of removing it.
#ifndef TARPON_JOURNAL_UNDO_DATA_H_
#define TARPON_JOURNAL_UNDO_DATA_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "journal/journal_manifest.h"
#include "journal/journal_trash.h"
#include "platform/platform.h"

namespace tarpon {

// The state of a path as the run left it.
struct PathState {
  std::string Path;
  char Kind = '-';  // 'f', 'd', 'o', '-'
  int64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  // The change time: no account can set it back, so a change made in place that keeps the
  // size and the modification time still shows.
  int64_t ChangedSeconds = 0;
  int64_t ChangedNanoseconds = 0;
  uint64_t Inode = 0;
  uint64_t Digest = 0;  // Digest64 of a plain file's bytes
};

// The state of path now, over p; with its digest when digest is set, and the device it is on
// in *device when given.
PathState StateOf(Platform& p, const std::string& path, bool digest = false, uint64_t* device = nullptr);
// True when the path is as it was: a plain file with the same size, times and inode, or the
// same size and modification time and the same bytes (a file the program itself put back, as a
// recovery does, has a new inode and change time); a directory still a directory, anything else
// of the same kind. Reads the file only when the cheap comparison fails.
bool Unchanged(Platform& p, const PathState& then);

struct UndoStep {
  int Number = 0;  // the name of its journal directory
  std::string From, To;
};

struct UndoRun {
  int64_t Made = 0;
  std::string From;  // the data version the run started from
  std::vector<UndoStep> Steps;
  std::vector<PathState> Files;
  bool Finished = false;
};

std::string FormatUndoRun(const UndoRun& run);
// Why the text is not a complete description of a run; empty when it is.
std::string UndoRunDefect(const std::string& text, UndoRun* run);

// Keeps the committed journals of a run as its undo data. Lives for the run.
class UndoKeeper : public CommittedJournals {
 public:
  // For the installation in the current directory, over p; made is the run's start (seconds
  // since the epoch).
  UndoKeeper(Platform& p, JournalTrash& trash, int64_t made);

  // Before the first step, with the data version stored: undo data of an unfinished run that
  // ends at that version is extended; any other is replaced when the first step commits.
  void Open(const std::string& stored);
  int NextStepNumber() const override { return static_cast<int>(run_.Steps.size()) + 1; }
  // The versions of the step whose commit comes next.
  void NextStep(const std::string& from, const std::string& to);
  // Moves the committed journal into the undo data and notes the paths it changed, whose
  // states Finish takes. The move becomes durable with the run's next sync of the file system.
  // Its saves of files whose state before the run an earlier step keeps are released: an undo
  // takes the whole run back, so it never needs the states between two steps. False when the
  // journal could not be moved: it is where it was.
  [[nodiscard]] bool Take(Platform& p, const std::string& journalDir, const std::string& root,
                          const std::vector<UndoRecord>& records) override;
  void NoteWritten(const WrittenFiles& written) override;
  // Notes the state the run left every changed path in and, when complete (the run reached
  // the latest revision), that the run has ended. Nothing when no step of this run committed.
  // 0, or the -errno of the write.
  int Finish(bool complete);
  // True when a step of this run went into the undo data.
  bool Kept() const { return taken_; }

 private:
  Platform& platform_;
  JournalTrash& trash_;
  std::string root_, dir_;
  UndoRun run_;
  std::set<std::string> paths_;
  // The paths whose state before the run an earlier step keeps (a saved file it puts back, or
  // a file it made and removes): a later step's save of them is released once it is taken in.
  std::set<std::string> kept_;
  std::vector<PathState> known_;  // the states last written, whose digests are reused
  WrittenFiles written_;          // what the run's steps wrote whole, with the digests
  std::string from_, to_;
  bool started_ = false;  // the undo data directory is this run's
  bool taken_ = false;
};

// Settles the undo data of the installation root root at start-up, after recovery: a
// committed journal still in the journal directory that names its step of the undo data is
// moved in, numbered journal directories the run file does not list yet are added to it, and
// the states of the paths in refreshed (the paths a recovery just put back) are taken anew. 0,
// or the -errno of what failed (nothing is lost: the next start tries again).
int SettleUndoData(Platform& p, const std::string& root, const std::vector<std::string>& refreshed);

// What the undo data of the installation root root holds, read and checked as recovery checks
// a journal. Returns 0 with *run; -ENOENT when there is none; -EPERM with *refusal when it
// cannot be trusted; -EBADMSG with *refusal when the run file is not complete; another -errno
// when it cannot be read.
int ReadUndoData(Platform& p, const std::string& root, UndoRun* run, std::string* refusal);

// Adds to run, the undo data of the installation root root as its run file describes it, the
// committed steps that follow in the undo data and that the run file does not name yet (a run
// stopped before its end names none), as the next start adds them; the states of their paths
// are taken only then.
void AddUnnamedSteps(Platform& p, const std::string& root, UndoRun* run);

// A step of the undo data, with its journal's records.
struct UndoStepData {
  UndoStep Step;
  std::vector<UndoRecord> Records;
};

// Why --undo must not act on run, the undo data of the installation root root whose data
// version stored is now (empty when it may): a step whose journal is missing, damaged, not
// sealed or not the one the run file names; steps that do not form one chain from the run's
// first version to stored; a path that inside does not hold. Untrusted journals are named as
// such. *steps receives the steps still to be undone, in order. resuming: an undo was stopped,
// the steps it undid (the last ones) are gone and stored is not compared.
std::string UndoDataDefect(Platform& p, const std::string& root, const UndoRun& run, const std::string& stored,
                           const std::function<bool(const std::string&)>& inside, bool resuming,
                           std::vector<UndoStepData>* steps);

// Every path the records name.
std::vector<std::string> RecordPaths(const UndoRecord& r);

// The bytes the undo data takes on the disk (blocks of files it alone holds); 0 when none.
int64_t UndoDataBytes(Platform& p, const std::string& root);
// A size in the unit the program reports the undo data in: "0.2 MB", "14 MB".
std::string MegabytesText(int64_t bytes);

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string RunDateText(Platform& p, int64_t seconds);

}  // namespace tarpon

#endif  // TARPON_JOURNAL_UNDO_DATA_H_
