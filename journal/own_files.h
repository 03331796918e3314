// The files and directories the program keeps in the installation root for itself. Every one
// of them begins with kOwnFilePrefix; none is ever part of the data a step converts or copies.
#ifndef TARPON_JOURNAL_OWN_FILES_H_
#define TARPON_JOURNAL_OWN_FILES_H_

namespace tarpon {

constexpr const char* kOwnFilePrefix = "tarpon-update.";
// The rollback journal of the step that runs.
constexpr const char* kJournalDirName = "tarpon-update.journal";
// Committed journals waiting to be removed in the background.
constexpr const char* kJournalTrashName = "tarpon-update.trash";
// The undo data of the last run that changed anything: its steps' committed journals.
constexpr const char* kUndoDirName = "tarpon-update.undo";
// Inside the undo data from the start of an undo to its end: an undo was stopped part-way.
constexpr const char* kUndoingName = "undoing";
// The lock a run holds from before recovery to its end, so that two runs never work on one
// installation at once.
constexpr const char* kRunLockName = "tarpon-update.lock";

}  // namespace tarpon

#endif  // TARPON_JOURNAL_OWN_FILES_H_
