// Recovery at start-up: the journal a stopped run left in the installation root is settled
// before anything else happens.
//
// The journal is found at its fixed place, "tarpon-update.journal/" in the current directory,
// so recovery depends on no path read from a file: neither on tarpon.dat, which a stopped step
// may have truncated, nor on anything else that whoever can write into the installation could
// have written. It is trusted only as far as its owner, and only in the root it was written for.
#ifndef TARPON_JOURNAL_JOURNAL_RECOVERY_H_
#define TARPON_JOURNAL_JOURNAL_RECOVERY_H_

#include <sys/stat.h>

#include <string>
#include <vector>

#include "journal/journal_manifest.h"
#include "platform/platform.h"

namespace tarpon {

constexpr const char* kRecoveredLine = "Recovered from an interrupted run: the unfinished step was undone";

enum class RecoveryResult {
  NoJournal,   // nothing to do (no journal, or one that had changed nothing)
  Discarded,   // a committed journal was deleted
  Committed,   // a committed journal of the undo data: it stays for SettleUndoData
  RolledBack,  // an unfinished step was undone and its journal deleted
  Failed,      // an undo failed, or the journal cannot be read or is damaged; the journal stays
  Refused,     // the journal cannot be trusted; nothing was changed
};

// Settles the journal in the current directory: a committed journal is deleted (one that
// belongs to the undo data stays, for SettleUndoData), an unfinished one rolled back
// (idempotent: a recovery stopped half-way is completed by the next); *restored, when given,
// receives every path the roll-back put back. A journal
// whose directory or manifest is not the running user's (or root's), or is writable by others,
// or whose manifest was written for another root or names a path that is not plain and
// absolute, is refused: *refusal says why and nothing is changed. Works through p. Prints
// nothing.
RecoveryResult RecoverJournal(Platform& p, std::string* refusal, std::vector<std::string>* restored = nullptr);

// What RecoverJournal would do in the installation root directory root, found by reading only:
// NoJournal, Discarded or Committed (a committed journal), RolledBack (an unfinished step would be undone),
// Failed (a journal that cannot be read or is damaged) or Refused (*refusal says why).
RecoveryResult InspectJournal(Platform& p, const std::string& root, std::string* refusal);

// The trust rules of recovery, which the undo data follows too.
//
// Why a file or directory of a journal cannot be trusted: only its user (or root) may have
// written it, and nobody else may write it now. Empty when it can.
std::string UntrustedReason(Platform& p, const std::string& path, const struct stat& st);
// Reads the manifest of the journal directory dir (ending with "/") once the directory and the
// manifest are found trustworthy. Returns 0 with *m; -EPERM with *refusal when they cannot be
// trusted; another -errno (-ENOENT: no manifest) when they cannot be read.
int ReadTrustedManifest(Platform& p, const std::string& dir, Manifest* m, std::string* refusal);
// Why the records of a manifest found in the installation root root must not be undone: it was
// written for another root, or names an unsafe path. Empty when they may.
std::string ManifestRefusal(const Manifest& m, const std::string& root);

}  // namespace tarpon

#endif  // TARPON_JOURNAL_JOURNAL_RECOVERY_H_
