// The trash of committed journals, for the length of a run.
//
// A commit does not delete a journal's saved files itself: once the manifest is gone (nothing
// is undone any more) the journal directory moves into the trash, "tarpon-update.trash/" in
// the installation root, and the platform removes it in the background while the next step
// runs. Freeing gigabytes of replaced files then costs the run no time of its own.
#ifndef TARPON_SUPPORT_JOURNAL_TRASH_H_
#define TARPON_SUPPORT_JOURNAL_TRASH_H_

#include <cstdint>
#include <string>

#include "support/platform.h"

namespace tarpon {

class JournalTrash {
 public:
  // The trash in the current directory. Opening it removes what an interrupted earlier run
  // left there.
  JournalTrash();
  // Waits for the background removals and removes the trash directory.
  ~JournalTrash();
  JournalTrash(const JournalTrash&) = delete;
  JournalTrash& operator=(const JournalTrash&) = delete;

  // Moves the committed journal directory journalDir (absolute, without a trailing "/", in the
  // directory root) into the trash over p and starts its removal in the background, or removes
  // it at once when no background removal can start. False when the trash cannot take it (it is
  // then where it was).
  [[nodiscard]] bool Take(Platform& p, const std::string& journalDir, const std::string& root);

 private:
  std::string path_;  // absolute; empty when the current directory could not be resolved
  uint64_t serial_ = 0;
};

}  // namespace tarpon

#endif  // TARPON_SUPPORT_JOURNAL_TRASH_H_
