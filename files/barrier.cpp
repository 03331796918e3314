#include "files/barrier.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <string_view>

#include "files/paths.h"
#include "platform/platform.h"

namespace tarpon {
namespace {

// Ordered sets: a barrier syncs in the same order on every run.
std::set<std::string> writtenFiles;
std::set<std::string> changedDirectories;
// The first failed sync since the last ClearBarrierFailure.
IoStatus failed;

// A failed sync of path is a failed write.
IoStatus SyncFailed(const std::string& path, int result) {
  failed = IoStatus(kIoWriteError, -result, path);
  return failed;
}

// fsync of the file or directory at path. A path that is gone has nothing left to write (its
// directory is noted); a directory the file system cannot sync is durable by other means.
int SyncPath(const std::string& path, bool directory) {
  int fd = Sys().Open(path, O_RDONLY | (directory ? O_DIRECTORY : 0), 0);
  if (fd == -ENOENT || fd == -ENOTDIR) return 0;
  if (fd < 0) return fd;
  int r = Sys().Sync(fd);
  // The descriptor wrote nothing: its close has nothing to report after the sync.
  Sys().Close(fd);
  return r == -EINVAL && directory ? 0 : r;
}

// syncfs of every file system holding a noted path, found through the paths' directories (an
// erased file's directory is noted too). On failure the first path on the failed file system
// is the failed one.
IoStatus SyncFileSystems() {
  std::set<std::string> directories = changedDirectories;
  for (const std::string& file : writtenFiles) directories.insert(ParentOf(file));
  std::set<dev_t> synced;
  for (const std::string& dir : directories) {
    struct stat st;
    if (Sys().Stat(dir, &st) != 0 || synced.count(st.st_dev) != 0) continue;
    int fd = Sys().Open(dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) continue;
    int r = Sys().SyncFileSystem(fd);
    Sys().Close(fd);
    if (r != 0) return SyncFailed(dir, r);
    synced.insert(st.st_dev);
  }
  return {};
}

IoStatus SyncEach(std::set<std::string>& paths, bool directories) {
  while (!paths.empty()) {
    const std::string path = *paths.begin();
    paths.erase(paths.begin());
    if (int r = SyncPath(path, directories); r != 0) return SyncFailed(path, r);
  }
  return {};
}

}  // namespace

void NoteFileWritten(const std::string& path) {
  if (!path.empty()) writtenFiles.insert(NormalizePath(path));
}

void NoteEntryChanged(const std::string& path) {
  if (!path.empty()) changedDirectories.insert(ParentOf(NormalizePath(path)));
}

void ForgetFileWritten(const std::string& path) { writtenFiles.erase(NormalizePath(path)); }

IoStatus FlushWrittenFiles() {
  // After a failure nothing more is made durable or built on: the caller undoes its work.
  if (!failed.ok()) return failed;
  if (writtenFiles.size() <= kSyncEachUpTo) return SyncEach(writtenFiles, false);
  if (IoStatus status = SyncFileSystems(); !status.ok()) return status;
  writtenFiles.clear();
  changedDirectories.clear();
  return {};
}

IoStatus Barrier() {
  if (!failed.ok()) return failed;
  if (writtenFiles.size() + changedDirectories.size() > kSyncEachUpTo) {
    if (IoStatus status = SyncFileSystems(); !status.ok()) return status;
    writtenFiles.clear();
    changedDirectories.clear();
    return {};
  }
  if (IoStatus status = FlushWrittenFiles(); !status.ok()) return status;
  return SyncEach(changedDirectories, true);
}

void ClearBarrierFailure() { failed = IoStatus(); }

void ForgetNotedChanges() {
  writtenFiles.clear();
  changedDirectories.clear();
}

}  // namespace tarpon
