/*
 * Decides what to do with a journal found in an installation root, and does it. Inspect makes the
 * decision by reading alone, and both entry points share it: InspectJournal reports the answer,
 * RecoverJournal acts on it. Ownership and permissions are checked before the manifest is read,
 * and its root and records before anything is undone.
 */
#include "journal/journal_recovery.h"

#include <sys/stat.h>

#include <cerrno>

#include "journal/journal_io.h"
#include "journal/journal_manifest.h"
#include "journal/journal_undo.h"
#include "journal/own_files.h"
#include "files/paths.h"
#include "platform/platform.h"

namespace tarpon {

using journal_io::ReadWhole;

std::string UntrustedReason(Platform& p, const std::string& path, const struct stat& st) {
  if (st.st_uid != p.EffectiveUser() && st.st_uid != 0) {
    return path + " belongs to another user (" + std::to_string(st.st_uid) + ")";
  }
  // Mode 0664 is refused for its group write bit; 0755 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " is writable by other users";
  return {};
}

int ReadTrustedManifest(Platform& p, const std::string& dir, Manifest* m, std::string* refusal) {
  refusal->clear();
  struct stat st;
  // The trailing slash has to go, because with it the system would follow a symbolic link to its
  // directory instead of reporting the link.
  int r = p.LinkStat(WithoutTrailingSlash(dir), &st);
  if (r != 0) return r;
  *refusal = !S_ISDIR(st.st_mode) ? WithoutTrailingSlash(dir) + " is not a directory" : UntrustedReason(p, WithoutTrailingSlash(dir), st);
  // The directory is judged before the manifest, since whoever may write in it could replace the
  // manifest.
  if (!refusal->empty()) return -EPERM;
  const std::string manifest = dir + kManifestName;
  if ((r = p.LinkStat(manifest, &st)) != 0) return r;
  *refusal = !S_ISREG(st.st_mode) ? manifest + " is not a plain file" : UntrustedReason(p, manifest, st);
  if (!refusal->empty()) return -EPERM;
  std::string text;
  if ((r = ReadWhole(p, manifest, &text)) != 0) return r;
  *m = ParseManifest(text);
  return 0;
}

std::string ManifestRefusal(const Manifest& m, const std::string& root) {
  // The strings are compared exactly, so root must be in the resolved form that the callers here
  // get from RealPath.
  if (m.Root != root) {
    return "it was written for the installation at " + m.Root + ", not for this one";
  }
  for (const UndoRecord& r : m.Records) {
    if (std::string reason = UnsafeRecordReason(r); !reason.empty()) return reason;
  }
  return {};
}

namespace {

// What recovery would do with the journal of the installation at root, found without changing
// anything; the manifest in *m when there is one to act on.
RecoveryResult Inspect(Platform& p, const std::string& root, Manifest* m, std::string* refusal) {
  refusal->clear();
  const std::string dir = NormalizePath(root + "/" + kJournalDirName) + "/";
  struct stat st;
  int r = p.LinkStat(WithoutTrailingSlash(dir), &st);
  if (r == -ENOENT) return RecoveryResult::NoJournal;
  if (r != 0) return RecoveryResult::Failed;
  r = ReadTrustedManifest(p, dir, m, refusal);
  // Tested before r, because a refusal also returns -EPERM, which would otherwise count as Failed.
  if (!refusal->empty()) return RecoveryResult::Refused;
  if (r == -ENOENT) return RecoveryResult::NoJournal;  // created or discarded: it changed nothing
  if (r != 0) return RecoveryResult::Failed;
  if (!m->Valid) return RecoveryResult::NoJournal;
  // Damage comes before the mark: a manifest with a line after its mark is both damaged and
  // committed, and must not be discarded.
  if (m->Damaged) return RecoveryResult::Failed;
  // ManifestRefusal is not asked here, since no record of a committed journal is undone.
  if (m->Committed) return m->UndoStep > 0 && m->Root == root ? RecoveryResult::Committed : RecoveryResult::Discarded;
  *refusal = ManifestRefusal(*m, root);
  return refusal->empty() ? RecoveryResult::RolledBack : RecoveryResult::Refused;
}

}  // namespace

RecoveryResult InspectJournal(Platform& p, const std::string& root, std::string* refusal) {
  Manifest m;
  std::string resolved;
  if (p.RealPath(root, &resolved) != 0) return RecoveryResult::Failed;
  return Inspect(p, resolved, &m, refusal);
}

RecoveryResult RecoverJournal(Platform& p, std::string* refusal, std::vector<std::string>* restored) {
  refusal->clear();
  std::string cwd;
  if (p.RealPath(".", &cwd) != 0) return RecoveryResult::Failed;
  const std::string dir = NormalizePath(cwd + "/" + kJournalDirName) + "/";
  Manifest m;
  const RecoveryResult planned = Inspect(p, cwd, &m, refusal);
  switch (planned) {
    case RecoveryResult::Failed:
    case RecoveryResult::Refused:
    case RecoveryResult::Committed:
      return planned;
    case RecoveryResult::RolledBack:
      // On failure the journal stays in place, so that the next start can try again.
      if (!UndoAll(p, dir, m.Records)) return RecoveryResult::Failed;
      for (const UndoRecord& r : m.Records) {
        // A restore record keeps its path in Second, the other kinds in First; a moved directory
        // reports both names.
        if (restored != nullptr) restored->push_back(r.Kind == UndoKind::Restore ? r.Second : r.First);
        if (restored != nullptr && r.Kind == UndoKind::Moved) restored->push_back(r.Second);
      }
      break;
    case RecoveryResult::NoJournal:
    case RecoveryResult::Discarded:
      break;
  }
  // A journal that changed nothing, a committed one, or one undone: it goes.
  struct stat st;
  // NoJournal also covers a directory that does not exist, so there may be nothing to discard.
  if (p.LinkStat(WithoutTrailingSlash(dir), &st) == 0) DiscardJournal(p, dir);
  return planned;
}

}  // namespace tarpon
