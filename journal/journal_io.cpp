/*
 * Reads, copies, syncs, renames and removes files through a Platform, handing failures back as
 * negative error numbers. No state outlives a call, and descriptors opened here are closed here,
 * also after an error. RenameInto falls back on RemoveTree when something at the target blocks the
 * rename.
 */
#include "journal/journal_io.h"

#include <fcntl.h>

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "files/copy.h"

namespace tarpon::journal_io {

int WriteText(Platform& p, int fd, const std::string& text) {
  int64_t r = p.Write(fd, text.data(), text.size());
  return r < 0 ? static_cast<int>(r) : 0;
}

int SyncDir(Platform& p, const std::string& dir) {
  int fd = p.Open(dir, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return fd;
  int r = p.Sync(fd);
  p.Close(fd);
  return r == -EINVAL ? 0 : r;
}

int ReadWhole(Platform& p, const std::string& path, std::string* text) {
  text->clear();
  int fd = p.Open(path, O_RDONLY, 0);
  if (fd < 0) return fd;
  char block[65536];
  int64_t n;
  while ((n = p.Read(fd, block, sizeof block)) > 0) text->append(block, static_cast<size_t>(n));
  p.Close(fd);
  // After a failed read, text still holds the blocks that came before the error.
  return n < 0 ? static_cast<int>(n) : 0;
}

int CopyWhole(Platform& p, const std::string& from, const std::string& to, const struct stat& st,
              bool sync) {
  int in = p.Open(from, O_RDONLY, 0);
  if (in < 0) return in;
  int out = p.Open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) {
    p.Close(in);
    return out;
  }
  int r = CopyToEnd(p, in, out).Error;
  // The mode is set explicitly because the umask can trim the one given to Open. The times follow
  // the bytes, since writing moves the modification time, and the sync comes last to cover both.
  if (r == 0) r = p.ChangeMode(out, st.st_mode & 07777);
  if (r == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    r = p.SetTimes(to, times);
  }
  if (r == 0 && sync) r = p.Sync(out);
  int closed = p.Close(out);
  p.Close(in);
  return r != 0 ? r : closed;
}

struct stat PrivateStat(const struct stat& st) {
  struct stat kept = st;
  // The file type bits and the times stay: 0100755 becomes 0100600.
  kept.st_mode = (st.st_mode & ~static_cast<mode_t>(07777)) | 0600;
  return kept;
}

namespace {

using DirectoryIds = std::set<std::pair<dev_t, ino_t>>;

int RemoveTreeBelow(Platform& p, const std::string& path, DirectoryIds* seen) {
  struct stat st;
  int r = p.LinkStat(path, &st);
  if (r == -ENOENT) return 0;
  if (r != 0) return r;
  if (!S_ISDIR(st.st_mode)) {
    r = p.Unlink(path);
    return r == -ENOENT ? 0 : r;
  }
  // A directory met twice (a bind mount of one of its parents) would never end the walk.
  if (!seen->insert({st.st_dev, st.st_ino}).second) return -ELOOP;
  std::vector<DirEntry> entries;
  if ((r = p.ListDir(path, &entries)) != 0) return r;
  for (const DirEntry& e : entries) {
    if ((r = RemoveTreeBelow(p, path + "/" + e.Name, seen)) != 0) return r;
  }
  r = p.RemoveDir(path);
  return r == -ENOENT ? 0 : r;
}

}  // namespace

int RemoveTree(Platform& p, const std::string& path) {
  DirectoryIds seen;
  return RemoveTreeBelow(p, path, &seen);
}

int RenameInto(Platform& p, const std::string& from, const std::string& path) {
  int r = p.Rename(from, path);
  // A file cannot replace a directory (EISDIR), nor a directory a file (ENOTDIR) or a directory
  // with entries (ENOTEMPTY or EEXIST). Other errors are returned with path untouched.
  if (r == -EISDIR || r == -ENOTEMPTY || r == -EEXIST || r == -ENOTDIR) {
    if ((r = RemoveTree(p, path)) == 0) r = p.Rename(from, path);
  }
  return r;
}

}  // namespace tarpon::journal_io
