// The rollback journal: a step of the upgrade either completes or leaves no trace, whatever
// stops it (a kill, a power cut, a full disk).
//
// While a step runs, a Journal sits in the platform seam. Before an operation changes the file
// system it records, once per path per step, how to undo it:
//   - a file that is about to be replaced or erased without its bytes changing (rename over,
//     erase, the source of a rename) is kept as a hard link in the journal directory;
//   - a file that is about to change in place (truncating open, first write, truncate, a new
//     mode, setting its times) is kept as a copy with its mode and times;
//   - a hard link that fails (another file system) falls back to a copy;
//   - a path that did not exist (a new file, directory or link) is noted for removal, a removed
//     directory for re-creation, a renamed directory for the rename back.
// A saved file and the record naming it reach the disk before the operation runs: the records
// are appended as they come and made durable together just before the first change that
// depends on them, so a batch of saves announced up front (PreserveBeforeChange) costs one
// sync. The note of a new path counts as such a record when its directory was there before the
// step (a file system may make a new name durable at any time, before the file's bytes); a
// name inside a directory the step made waits for the next sync, for any directory sync the
// step asks for, or for the commit. The journal's first sync of a step, and any sync after it
// saved files or changed its own directory, is a sync of the whole file system: it covers the
// journal directory's creation, the saved copies and links, and the move of the previous
// step's journal into the undo data, in one call. The journal's own I/O goes to the platform
// below it.
// On disk, the journal directory "tarpon-update.journal/" in the current directory (the
// installation root, where tarpon.dat lives) holds the saved files, named by decimal sequence
// numbers, and the manifest (journal_manifest.h), made 0700 and 0600. Undoing is in
// journal_undo.h, recovery at start-up in journal_recovery.h, the trash of committed journals
// in journal_trash.h.
#ifndef TARPON_JOURNAL_JOURNAL_H_
#define TARPON_JOURNAL_JOURNAL_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/digest64.h"
#include "files/io_status.h"
#include "journal/journal_manifest.h"
#include "journal/journal_trash.h"
#include "platform/platform.h"

namespace tarpon {

// True for the errors that mean data could not be written: ENOSPC, EDQUOT, EIO, EFBIG.
bool IsWriteIoError(int error);

class Journal : public ForwardingPlatform {
 public:
  // base receives the step's operations and the journal's own. A commit hands the journal to
  // committed when there is one (the trash, or the undo data of the run), and deletes it in
  // place otherwise.
  explicit Journal(Platform& base, CommittedJournals* committed = nullptr);
  ~Journal() override;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Creates the journal directory in the current directory and its manifest naming version,
  // the root and the step of the undo data it becomes (committed->NextStepNumber()), each
  // synced. False when that failed; whatever was made is removed again and nothing else has
  // changed.
  [[nodiscard]] bool Begin(const std::string& version);

  // The first failure since Begin of a write that reported an I/O error (IsWriteIoError, also
  // from close), a sync, or a save the journal needed for an operation (the operation was then
  // refused with the journal's error); a success when there was none. Its path is the file
  // whose change failed (the journal directory for the journal's own manifest).
  const IoStatus& FirstFailure() const { return failure_; }

  // Writes the committed mark (the step left data version to) and syncs it, then hands the
  // journal over or deletes it. False when the mark could not be written: the journal is
  // intact and the caller rolls back. A journal meant for the undo data that could not be
  // handed over stays where it is, committed (HandedOver() is false): the next start moves
  // it into the undo data, and until then no step may begin.
  [[nodiscard]] bool Commit(const std::string& to);
  bool HandedOver() const { return handedOver_; }
  // Undoes every recorded operation in reverse order, then deletes the journal. False when an
  // undo failed: the journal stays for the recovery at the next start.
  [[nodiscard]] bool RollBack();

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t WriteDigested(int fd, const void* buffer, size_t count, uint64_t digest) override;
  void StartWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) override;
  void FinishWrites(std::vector<FileWrite>& writes, BackgroundParts& parts) override;
  int64_t CopyRange(int fromFd, int toFd, size_t count) override;  // journal_copy.cpp
  int Truncate(int fd, int64_t length) override;
  int64_t Read(int fd, void* buffer, size_t count) override;
  int64_t Seek(int fd, int64_t offset, int whence) override;
  int Sync(int fd) override;
  int SyncFileSystem(int fd) override;
  int ChangeMode(int fd, mode_t mode) override;
  int Link(const std::string& existing, const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Unlink(const std::string& path) override;
  int MakeDir(const std::string& path, mode_t mode) override;
  int RemoveDir(const std::string& path) override;
  int SetTimes(const std::string& path, const struct timespec times[2]) override;
  int ListDir(const std::string& path, std::vector<DirEntry>* entries) override;
  // Saves every listed file not saved yet (a path not there is noted as new, and with inPlace
  // false a directory is noted for re-creation); the records become durable together, before
  // the next change.
  int PreserveBeforeChange(const std::vector<std::string>& paths, bool inPlace) override;

 private:
  struct OpenFile {
    std::string Path;  // absolute
    bool Writable = false;
    bool Prepared = false;  // the first write or truncate has been recorded
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Directory = false;
    // Written from its start as one stream so far: Digest holds all of its bytes, or Given
    // is the digest that came with the one write so far.
    bool Streaming = false;
    int64_t Offset = 0;
    Digest64 Digest;
    std::optional<uint64_t> Given;
  };
  // Write; digest, when not null, is the Digest64 of the bytes.
  int64_t WriteStream(int fd, const void* buffer, size_t count, const uint64_t* digest);
  // What a write of a file the journal watches needs before it (its save, the records it
  // depends on made durable; non-zero: the write is refused so) and after it: the file's
  // digest, and a failure noted.
  int BeforeWrite(OpenFile& f);
  void AfterWrite(OpenFile& f, const void* buffer, size_t count, const uint64_t* digest, int64_t n);

  bool Active() const { return manifest_ >= 0; }
  bool Recorded(const std::string& path) const { return recorded_.count(path) != 0; }
  std::string Absolute(const std::string& path) const;
  int Fail(const std::string& path, int result);
  int Watch(const std::string& path, int64_t result);
  int Append(const std::string& line);
  // Appends the record to the manifest and keeps it for a roll-back. beforeChange: the change
  // it undoes is about to run, and it must be durable first (Settle); otherwise it is a note of
  // a new path below a directory the step made, durable before a directory sync, a rename or
  // the commit.
  int Record(const UndoRecord& record, bool beforeChange);
  // Makes everything the journal wrote durable: the manifest, and the saved files and journal
  // directory entries when those changed.
  int MakeDurable();
  // Before a change of the file system: makes the records it depends on durable.
  int Settle();
  int SaveExisting(const std::string& path, bool inPlace, bool* saved);
  int SaveByCopy(const std::string& path, const struct stat& st);
  int SaveByLink(const std::string& path, const struct stat& st);
  int RecordTarget(const std::string& path);
  int RecordSource(const std::string& from, const std::string& to);
  int NoteNew(const std::string& path, bool beforeChange);
  int NoteCreated(const std::string& path);
  int SyncNotes();
  int SeparateLinked(dev_t device, ino_t inode);
  int SeparateLinkedPath(const std::string& path);
  int PrepareFd(OpenFile& file);
  bool ChangingFdOn(dev_t device, ino_t inode) const;
  void Forget(const std::string& directory);
  void CloseManifest();
  bool HandOver();

  std::string cwd_;  // the installation root, resolved
  std::string dir_;  // absolute journal directory, ending with "/"
  int manifest_ = -1;
  bool broken_ = false;  // a manifest write failed: nothing more may change
  bool pending_ = false;  // a record whose change has not run yet is not durable
  bool unsyncedNotes_ = false;  // a note of a new path below a directory the step made is not durable yet
  bool journalFilesChanged_ = false;  // saved files or journal entries changed since the last durable point
  bool handedOver_ = false;
  int undoStep_ = 0;  // the step of the undo data the journal becomes; 0: none
  uint64_t crc_ = 0;  // CRC-64 of the manifest's bytes so far
  CommittedJournals* committed_;
  std::vector<UndoRecord> records_;  // the records written, in order
  uint64_t nextId_ = 1;
  std::unordered_set<std::string> recorded_;
  std::unordered_set<std::string> newPaths_;  // paths noted as new in this step
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;  // inode of a hard-linked save -> saved name
  std::unordered_map<int, OpenFile> files_;
  // The writes under way between StartWrites and FinishWrites that went down to the base, and
  // the index of each in the caller's batch.
  std::vector<FileWrite> started_;
  std::vector<size_t> startedFrom_;
  IoStatus failure_;
  WrittenFiles written_;
};

}  // namespace tarpon

#endif  // TARPON_JOURNAL_JOURNAL_H_
