// The rollback journal: a step of the upgrade either completes or leaves no trace, whatever
// stops it (a kill, a power cut, a full disk).
//
// While a step runs, a Journal sits in the platform seam. Before an operation changes the file
// system it records, once per path per step, how to undo it:
//   - a file that is about to be replaced or erased without its bytes changing (rename over,
//     erase, the source of a rename) is kept as a hard link in the journal directory;
//   - a file that is about to change in place (truncating open, first write, truncate, setting
//     its times) is kept as a copy with its mode and times;
//   - a hard link that fails (another file system) falls back to a copy;
//   - a path that did not exist is noted for removal, a removed directory for re-creation, a
//     renamed directory for the rename back.
// A saved file and the record naming it reach the disk (file, record, directory: each synced)
// before the operation runs; notes of new paths are written at once and synced with the next
// record, before a rename onto the new path, before any directory sync that the step asks for
// (which could make the new name durable) and at the commit. The journal's own I/O goes to the
// platform below it.
//
// On disk, the journal directory DataPath + "tarpon-update.journal/" holds the saved files,
// named by decimal sequence numbers, and the manifest (journal_manifest.h).
//
// The journal directory is found at start-up through a locator file in the current directory
// (the installation root, where tarpon.dat lives): "tarpon-update.journal-path", holding the
// absolute journal directory path and a line feed. The locator is written before the journal
// directory is made and removed after it is deleted, so recovery never depends on the bytes of
// tarpon.dat, which a step may have truncated when it was stopped.
//
// While a JournalTrash is open, a commit does not delete the journal's saved files itself:
// once the manifest is gone (nothing is undone any more) it moves the directory into the trash,
// DataPath + "tarpon-update.trash/", and the platform removes it in the background while the
// next step runs. Freeing gigabytes of replaced files then costs the run no time of its own.
#ifndef TARPON_SUPPORT_JOURNAL_H_
#define TARPON_SUPPORT_JOURNAL_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "support/platform.h"

namespace tarpon {

constexpr const char* kJournalDirName = "tarpon-update.journal";
constexpr const char* kJournalLocatorName = "tarpon-update.journal-path";
constexpr const char* kJournalTrashName = "tarpon-update.trash";
// The lock a run holds on a file of this name in the installation root, from before recovery
// to its end, so that two runs never work on one installation at once.
constexpr const char* kRunLockName = "tarpon-update.lock";
// Every file and directory the program keeps in the installation root for itself begins with
// this; none of them is ever part of the data a step converts or copies.
constexpr const char* kOwnFilePrefix = "tarpon-update.";
constexpr const char* kRecoveredLine = "Recovered from an interrupted run: the unfinished step was undone";

// True for the errors that mean data could not be written: ENOSPC, EDQUOT, EIO, EFBIG.
bool IsWriteIoError(int error);

class Journal : public ForwardingPlatform {
 public:
  // base receives the step's operations and the journal's own.
  explicit Journal(Platform& base);
  ~Journal() override;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Writes the locator in the current directory, creates the journal directory below
  // dataPath and its manifest naming version, each synced. False when that failed; whatever
  // was made is removed again and nothing else has changed.
  [[nodiscard]] bool Begin(const std::string& dataPath, const std::string& version);

  // True when, since Begin, a write reported an I/O error (IsWriteIoError, also from close),
  // a sync failed, or the journal could not save what an operation needed (the operation was
  // then refused with the journal's error).
  bool WriteFailed() const { return !failedPath_.empty(); }
  // The path of the file whose change failed first (the journal directory for the journal's
  // own manifest).
  const std::string& FailedPath() const { return failedPath_; }

  // Writes the committed mark and syncs it, then deletes the journal. False when the mark could
  // not be written: the journal is intact and the caller rolls back.
  [[nodiscard]] bool Commit();
  // Undoes every recorded operation in reverse order, then deletes the journal. False when an
  // undo failed: the journal stays for the recovery at the next start.
  [[nodiscard]] bool RollBack();

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int Truncate(int fd, int64_t length) override;
  int Sync(int fd) override;
  int SyncFileSystem(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDir(const std::string& path, mode_t mode) override;
  int RemoveDir(const std::string& path) override;
  int SetTimes(const std::string& path, const struct timespec times[2]) override;
  int ListDir(const std::string& path, std::vector<DirEntry>* entries) override;
  // Saves every listed file not saved yet, then syncs once.
  int PreserveBeforeChange(const std::vector<std::string>& paths, bool inPlace) override;

 private:
  struct OpenFile {
    std::string Path;  // absolute
    bool Writable = false;
    bool Prepared = false;  // the first write or truncate has been recorded
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Directory = false;
  };

  bool Active() const { return manifest_ >= 0; }
  bool Recorded(const std::string& path) const { return recorded_.count(path) != 0; }
  std::string Absolute(const std::string& path) const;
  int Fail(const std::string& path, int result);
  int Watch(const std::string& path, int64_t result);
  int Append(const std::string& line, bool sync);
  int SaveExisting(const std::string& path, bool inPlace);
  int SaveByCopy(const std::string& path, const struct stat& st);
  int SaveByLink(const std::string& path, const struct stat& st);
  int RecordTarget(const std::string& path);
  int RecordSource(const std::string& from, const std::string& to);
  int NoteNew(const std::string& path, bool sync);
  int SyncNotes();
  int SeparateLinked(dev_t device, ino_t inode);
  int SeparateLinkedPath(const std::string& path);
  int PrepareFd(OpenFile& file);
  bool ChangingFdOn(dev_t device, ino_t inode) const;
  void Forget(const std::string& directory);
  void CloseManifest();
  bool MoveToTrash();

  std::string cwd_;
  std::string dir_;      // absolute journal directory, ending with "/"
  std::string parent_;   // absolute data directory, ending with "/"
  std::string locator_;  // absolute locator path
  int manifest_ = -1;
  bool broken_ = false;  // a manifest write failed: nothing more may change
  bool batching_ = false;  // saving a batch: one sync at its end instead of one per file
  bool unsyncedNotes_ = false;  // a note of a new path is not durable yet
  std::vector<std::string> lines_;  // the records written, in order
  uint64_t nextId_ = 1;
  std::unordered_set<std::string> recorded_;
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;  // inode of a hard-linked save -> saved name
  std::unordered_map<int, OpenFile> files_;
  std::string failedPath_;
};

// The trash of committed journals below a data path, for the length of a run. Opening it
// removes what an interrupted earlier run left there; closing it waits for the background
// removals and removes the trash directory. At most one is open at a time.
class JournalTrash {
 public:
  explicit JournalTrash(const std::string& dataPath);
  ~JournalTrash();
  JournalTrash(const JournalTrash&) = delete;
  JournalTrash& operator=(const JournalTrash&) = delete;

 private:
  std::string path_;
};

enum class RecoveryResult {
  NoJournal,   // nothing to do (no locator, or a journal that had changed nothing)
  Discarded,   // a committed journal was deleted
  RolledBack,  // an unfinished step was undone and its journal deleted
  Failed,      // an undo failed; the journal stays
};

// Looks for a journal through the locator in the current directory and settles it: a committed
// journal is deleted, an unfinished one rolled back (idempotent: a recovery stopped half-way
// is completed by the next). Works through Sys(). Prints nothing.
RecoveryResult RecoverJournal();

}  // namespace tarpon

#endif  // TARPON_SUPPORT_JOURNAL_H_
