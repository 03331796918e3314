// File-system helpers of the rollback journal, over a given platform: the journal works on
// the platform below it, recovery on the one it is given. Results are 0 or -errno.
#ifndef TARPON_JOURNAL_JOURNAL_IO_H_
#define TARPON_JOURNAL_JOURNAL_IO_H_

#include <sys/stat.h>

#include <string>

#include "platform/platform.h"

namespace tarpon::journal_io {

int WriteText(Platform& p, int fd, const std::string& text);
// fsync of a directory; a file system that cannot sync directories makes their entries durable
// by other means, which counts as success.
int SyncDir(Platform& p, const std::string& dir);
int ReadWhole(Platform& p, const std::string& path, std::string* text);
// Copies from to a new file to (CopyToEnd, files/copy.h) with the mode and times of st, synced
// unless sync is false.
// A failed copy leaves an incomplete target that the caller removes.
int CopyWhole(Platform& p, const std::string& from, const std::string& to, const struct stat& st,
              bool sync = true);
// st with mode 0600: what CopyWhole gives a copy that the journal or the undo data keeps (the
// manifest holds the file's own mode).
struct stat PrivateStat(const struct stat& st);
// Removes whatever is at path, a directory with everything below it. Symbolic links are
// removed, never followed, and the walk never leaves the tree or enters a directory twice.
// 0 when nothing is left there.
int RemoveTree(Platform& p, const std::string& path);
// Moves from onto path; a directory that the step left where a file belongs is removed first.
int RenameInto(Platform& p, const std::string& from, const std::string& path);

}  // namespace tarpon::journal_io

#endif  // TARPON_JOURNAL_JOURNAL_IO_H_
