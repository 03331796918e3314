// The trash of committed journals, for the length of a run.
//
// A commit does not delete a journal's saved files itself: once the manifest is gone (nothing
// is undone any more) the journal directory moves into the trash, "tarpon-update.trash/" in
// the installation root, and the platform removes it in the background while the next step
// runs. Freeing gigabytes of replaced files then costs the run no time of its own.
#ifndef TARPON_JOURNAL_JOURNAL_TRASH_H_
#define TARPON_JOURNAL_JOURNAL_TRASH_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "journal/journal_manifest.h"
#include "platform/platform.h"

namespace tarpon {

// What a step wrote whole, from its start to its close, as one stream: the size and the
// Digest64 of the bytes of each such file, by device and inode; Size -1 for a file the step
// changed otherwise, whose digest is not known.
struct WrittenFile {
  int64_t Size = -1;
  uint64_t Digest = 0;
};
using WrittenFiles = std::map<std::pair<uint64_t, uint64_t>, WrittenFile>;

// Where a journal goes once its step has committed.
class CommittedJournals {
 public:
  virtual ~CommittedJournals() = default;
  // Takes the committed journal directory journalDir (absolute, without a trailing "/", in the
  // directory root; its manifest still ends with the committed mark), whose records are given,
  // over p. False when it cannot take it: the journal is then where it was, and the caller
  // deletes it.
  [[nodiscard]] virtual bool Take(Platform& p, const std::string& journalDir, const std::string& root,
                                  const std::vector<UndoRecord>& records) = 0;
  // The step of the run's undo data that the next committed journal becomes, written into its
  // manifest before its first record, so that a journal committed but not yet taken is still
  // known for part of the undo data; 0 when committed journals are not kept.
  virtual int NextStepNumber() const { return 0; }
  // Told, before Take, what the step wrote whole (it saves reading those files again).
  virtual void NoteWritten(const WrittenFiles&) {}
};

class JournalTrash : public CommittedJournals {
 public:
  // The trash in the current directory, over p. Opening it removes what an interrupted earlier
  // run left there.
  explicit JournalTrash(Platform& p);
  // Waits for the background removals and removes the trash directory.
  ~JournalTrash() override;
  JournalTrash(const JournalTrash&) = delete;
  JournalTrash& operator=(const JournalTrash&) = delete;

  // Removes the manifest (from then on nothing of the journal is undone), moves the directory
  // into the trash and starts its removal in the background, or removes it at once when no
  // background removal can start.
  [[nodiscard]] bool Take(Platform& p, const std::string& journalDir, const std::string& root,
                          const std::vector<UndoRecord>& records) override;
  // Moves any directory of the root (the old undo data) into the trash to be removed in the
  // background. False when it could not be moved.
  [[nodiscard]] bool Discard(Platform& p, const std::string& dir, const std::string& root);

 private:
  Platform& platform_;
  std::string path_;  // absolute; empty when the current directory could not be resolved
  uint64_t serial_ = 0;
};

}  // namespace tarpon

#endif  // TARPON_JOURNAL_JOURNAL_TRASH_H_
