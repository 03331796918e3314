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

// A failed sync of path is a failed write.
IoStatus SyncFailed(Files& files, const std::string& path, int result) {
  files.Notes().Failed = IoStatus(kIoWriteError, -result, path);
  return files.Notes().Failed;
}

// fsync of the file or directory at path. A path that is gone has nothing left to write (its
// directory is noted); a directory the file system cannot sync is durable by other means.
int SyncPath(Platform& p, const std::string& path, bool directory) {
  int fd = p.Open(path, O_RDONLY | (directory ? O_DIRECTORY : 0), 0);
  if (fd == -ENOENT || fd == -ENOTDIR) return 0;
  if (fd < 0) return fd;
  int r = p.Sync(fd);
  // The descriptor wrote nothing: its close has nothing to report after the sync.
  p.Close(fd);
  return r == -EINVAL && directory ? 0 : r;
}

// The file a failed syncfs of device failed for: the first written file on it whose own sync
// fails too (a write-back error not seen yet is reported to it as well), else dir.
std::string FailedOn(Files& files, dev_t device, const std::string& dir) {
  for (const auto& [path, name] : files.Notes().WrittenFiles) {
    struct stat st;
    if (files.System().Stat(path, &st) == 0 && st.st_dev == device && SyncPath(files.System(), path, false) != 0) {
      return name;
    }
  }
  return dir;
}

// syncfs of every file system holding a noted path, found through the paths' directories (an
// erased file's directory is noted too). On failure the first path on the failed file system
// is the failed one.
IoStatus SyncFileSystems(Files& files) {
  Platform& p = files.System();
  std::set<std::string> directories = files.Notes().ChangedDirectories;
  for (const auto& [file, written] : files.Notes().WrittenFiles) directories.insert(ParentOf(file));
  std::set<dev_t> synced;
  for (const std::string& dir : directories) {
    struct stat st;
    if (p.Stat(dir, &st) != 0 || synced.count(st.st_dev) != 0) continue;
    int fd = p.Open(dir, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) continue;
    int r = p.SyncFileSystem(fd);
    p.Close(fd);
    if (r != 0) return SyncFailed(files, FailedOn(files, st.st_dev, dir), r);
    synced.insert(st.st_dev);
  }
  return {};
}

IoStatus SyncEach(Files& files, std::set<std::string>& directories) {
  while (!directories.empty()) {
    const std::string path = *directories.begin();
    directories.erase(directories.begin());
    if (int r = SyncPath(files.System(), path, true); r != 0) return SyncFailed(files, path, r);
  }
  return {};
}

IoStatus SyncEach(Files& files, std::map<std::string, std::string>& written) {
  while (!written.empty()) {
    const auto [path, name] = *written.begin();
    written.erase(written.begin());
    if (int r = SyncPath(files.System(), path, false); r != 0) return SyncFailed(files, name, r);
  }
  return {};
}

}  // namespace

void NoteFileWritten(Files& files, const std::string& path) {
  if (path.empty()) return;
  const std::string normal = NormalizePath(path);
  files.Notes().WrittenFiles.try_emplace(normal, normal);
}

void NoteEntryChanged(Files& files, const std::string& path) {
  if (!path.empty()) files.Notes().ChangedDirectories.insert(ParentOf(NormalizePath(path)));
}

void ForgetFileWritten(Files& files, const std::string& path) { files.Notes().WrittenFiles.erase(NormalizePath(path)); }

void MoveFileWritten(Files& files, const std::string& from, const std::string& to) {
  auto& written = files.Notes().WrittenFiles;
  auto it = written.find(NormalizePath(from));
  if (it == written.end()) return;
  const std::string name = it->second;
  written.erase(it);
  written[NormalizePath(to)] = name;
}

IoStatus FlushWrittenFiles(Files& files) {
  BarrierNotes& notes = files.Notes();
  // After a failure nothing more is made durable or built on: the caller undoes its work.
  if (!notes.Failed.ok()) return notes.Failed;
  if (notes.WrittenFiles.size() <= kSyncEachUpTo) return SyncEach(files, notes.WrittenFiles);
  if (IoStatus status = SyncFileSystems(files); !status.ok()) return status;
  notes.WrittenFiles.clear();
  notes.ChangedDirectories.clear();
  return {};
}

IoStatus Barrier(Files& files) {
  BarrierNotes& notes = files.Notes();
  if (!notes.Failed.ok()) return notes.Failed;
  if (notes.WrittenFiles.size() + notes.ChangedDirectories.size() > kSyncEachUpTo) {
    if (IoStatus status = SyncFileSystems(files); !status.ok()) return status;
    notes.WrittenFiles.clear();
    notes.ChangedDirectories.clear();
    return {};
  }
  if (IoStatus status = FlushWrittenFiles(files); !status.ok()) return status;
  return SyncEach(files, notes.ChangedDirectories);
}

void ClearBarrierFailure(Files& files) { files.Notes().Failed = IoStatus(); }

void ForgetNotedChanges(Files& files) {
  files.Notes().WrittenFiles.clear();
  files.Notes().ChangedDirectories.clear();
}

}  // namespace tarpon
