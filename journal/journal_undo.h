// Undoing what a rollback journal recorded, and deleting a journal: shared by the roll-back of
// a failed step and the recovery of an interrupted one.
#ifndef TARPON_JOURNAL_JOURNAL_UNDO_H_
#define TARPON_JOURNAL_JOURNAL_UNDO_H_

#include <string>
#include <vector>

#include "journal/journal_manifest.h"
#include "platform/platform.h"

namespace tarpon {

// The manifest's name in the journal directory.
constexpr const char* kManifestName = "manifest";

// Undoes the records in reverse order, saved files taken from the journal directory dir
// (ending with "/"), and syncs the directories they touched. The first failure stops it: an
// earlier record may depend on the later ones being undone (a directory moved out of one that
// is to be removed), and the next recovery starts again from the end. Undoing is idempotent.
bool UndoAll(Platform& p, const std::string& dir, const std::vector<UndoRecord>& records);

// Deletes the journal directory dir (ending with "/"), the manifest first: from then on
// nothing of it is undone.
void DiscardJournal(Platform& p, const std::string& dir);

}  // namespace tarpon

#endif  // TARPON_JOURNAL_JOURNAL_UNDO_H_
