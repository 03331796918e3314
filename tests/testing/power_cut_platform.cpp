/*
 * Runs a program over a real directory tree while keeping, beside it, a model of what a disk would
 * still hold if the power went. Calls that alter the tree report to Change before they reach the
 * base platform, so a cut falls before the operation; successful syncs copy the tree's present
 * state into the model's nodes. Nodes are found by device and inode through byInode_, and by
 * descriptor through fdNodes_, which Open fills and Close empties. At the cut, RestoreDurableState
 * rewrites the tree from the nodes with direct system calls, which are neither counted nor logged.
 */
#include "tests/testing/power_cut_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "tests/testing/crash_platform.h"
#include "tests/testing/fixtures.h"

namespace tarpon::testing {

namespace fs = std::filesystem;

namespace {

// Reaches the open file itself, so it works after the file was renamed, and opening it leaves the
// descriptor's own offset alone.
std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The whole content of the file at path (a descriptor's /proc path reads write-only files too).
std::string ReadAll(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("power cut model: cannot read " + path);
  char block[65536];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("power cut model: write failed");
    done += static_cast<size_t>(n);
  }
}

// The names in a directory, without "." and "..".
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return names;
  while (struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

const char* CutModeName(CutMode mode) { return mode == CutMode::All ? "all" : "data"; }

PowerCutPlatform::PowerCutPlatform(Platform& base, const std::string& root) : ForwardingPlatform(base) {
  // One trailing slash is dropped so that children can be joined with "/": "/tmp/x/" becomes
  // "/tmp/x", while "/" alone stays.
  root_ = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
  struct stat st;
  if (::lstat(root_.c_str(), &st) != 0) throw std::runtime_error("power cut model: no root " + root_);
  rootNode_ = NodeOf(root_, st);
}

void PowerCutPlatform::Change(ChangingCall call) {
  log_.push_back(ChangingCallName(call));
  // The count is at least 1 here, so the initial cutAt_ of 0 means no cut. With cutAt_ 3, two
  // changes go through and the third ends the process.
  if (++changes_ != cutAt_) return;
  RestoreDurableState(mode_);
  ::_exit(kCrashExitCode);
}

// Replaces any older mapping for the inode number, so a new file that reuses the number of an
// erased one gets a node of its own, and the old node stays for the entries that still name it.
int PowerCutPlatform::NewNode(const std::string& path, const struct stat& st, bool durable) {
  const int id = static_cast<int>(nodes_.size());
  nodes_.emplace_back();
  byInode_[{st.st_dev, st.st_ino}] = id;
  Node& node = nodes_.back();
  node.IsDirectory = S_ISDIR(st.st_mode);
  node.Mode = st.st_mode & 07777;
  node.Modified = st.st_mtim;
  if (!durable) {
    // A new file is empty on the disk until it is synced; a new directory has no entries.
    node.Dirty = !node.IsDirectory;
    return id;
  }
  if (node.IsDirectory) {
    // This recursion may append to nodes_ and invalidate the reference above, so nothing may use
    // it afterwards.
    MakeEntriesDurable(id, path);
  } else {
    nodes_[id].Content = ReadAll(path);
  }
  return id;
}

int PowerCutPlatform::NodeOf(const std::string& path, const struct stat& st) {
  auto it = byInode_.find({st.st_dev, st.st_ino});
  // Unknown here means unchanged since the model began: what is there now is durable.
  return it != byInode_.end() ? it->second : NewNode(path, st, true);
}

void PowerCutPlatform::MakeFileDurable(int node, int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  Node& n = nodes_[node];
  n.Content = ReadAll(FdPath(fd));
  n.Modified = st.st_mtim;
  n.Mode = st.st_mode & 07777;
  n.Dirty = false;
}

// Records names, not contents: NodeOf returns a known child's node as it is. A file created and
// written but not synced thus gets an entry to a node with empty Content, and a full rebuild
// brings it back empty.
void PowerCutPlatform::MakeEntriesDurable(int node, const std::string& path) {
  std::map<std::string, Entry> entries;
  for (const std::string& name : Names(path)) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) continue;
    Entry e;
    if (S_ISLNK(st.st_mode)) {
      e.Type = Kind::Link;
      e.Target = fs::read_symlink(child).string();
    } else if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
      e.Type = S_ISDIR(st.st_mode) ? Kind::Directory : Kind::File;
      e.Node = NodeOf(child, st);
    } else {
      continue;
    }
    entries[name] = e;
  }
  // Assigned after the loop because NodeOf may grow nodes_; the new map also drops the names that
  // are gone by now.
  nodes_[node].Entries = std::move(entries);
}

void PowerCutPlatform::MakeTreeDurable(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    const int node = NodeOf(path, st);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      MakeFileDurable(node, fd);
      ::close(fd);
    }
  } else if (S_ISDIR(st.st_mode)) {
    const int node = NodeOf(path, st);
    MakeEntriesDurable(node, path);
    // MakeEntriesDurable alone would leave known files with their old content, so each child is
    // visited again for its bytes.
    for (const std::string& name : Names(path)) MakeTreeDurable(path + "/" + name);
  }
}

// ---- The cut ----

void PowerCutPlatform::RestoreDurableState(CutMode mode) {
  if (mode == CutMode::Data) {
    RevertUnsyncedContents(root_);
    return;
  }
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      // The bits are added before the increment descends, so that a directory without owner access
      // can be listed and emptied.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  for (const std::string& name : Names(root_)) fs::remove_all(root_ + "/" + name, ignored);
  std::map<int, std::string> made;
  RebuildFromDurable(rootNode_, root_, made);
}

// made maps each node rebuilt so far to its path. With entries a and b for one file node, a is
// written in full and b becomes a hard link to it.
void PowerCutPlatform::RebuildFromDurable(int node, const std::string& path, std::map<int, std::string>& made) {
  made[node] = path;
  for (const auto& [name, e] : nodes_[node].Entries) {
    const std::string child = path + "/" + name;
    if (e.Type == Kind::Link) {
      // A link that cannot be put back is a missing entry, as the cut left it.
      if (::symlink(e.Target.c_str(), child.c_str()) != 0) continue;
      continue;
    }
    const Node& n = nodes_[e.Node];
    auto seen = made.find(e.Node);
    if (e.Type == Kind::Directory) {
      // A directory whose rename reached the disk in one parent and not in the other is
      // rebuilt once.
      if (seen != made.end()) continue;
      // Made with full owner access and given its own mode after its entries exist, as a read-only
      // directory would refuse them.
      if (::mkdir(child.c_str(), 0700) != 0) continue;
      RebuildFromDurable(e.Node, child, made);
      ::chmod(child.c_str(), n.Mode);
      continue;
    }
    if (seen != made.end()) {
      if (::link(seen->second.c_str(), child.c_str()) == 0) continue;
    }
    int fd = ::open(child.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    WriteAll(fd, n.Content);
    ::fchmod(fd, n.Mode);
    const struct timespec times[2] = {n.Modified, n.Modified};
    ::futimens(fd, times);
    ::close(fd);
    made[e.Node] = child;
  }
}

// Works on whatever names exist now and keeps their present mode; the content and time come from
// the node. An unknown inode counts as unchanged and is skipped.
void PowerCutPlatform::RevertUnsyncedContents(const std::string& path) {
  for (const std::string& name : Names(path)) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      RevertUnsyncedContents(child);
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    auto it = byInode_.find({st.st_dev, st.st_ino});
    if (it == byInode_.end() || !nodes_[it->second].Dirty) continue;
    const Node& n = nodes_[it->second];
    ::chmod(child.c_str(), (st.st_mode & 07777) | S_IWUSR);
    int fd = ::open(child.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) continue;
    WriteAll(fd, n.Content);
    ::fchmod(fd, st.st_mode & 07777);
    const struct timespec times[2] = {n.Modified, n.Modified};
    ::futimens(fd, times);
    ::close(fd);
  }
}

// ---- The operations of the seam ----

int PowerCutPlatform::Open(const std::string& path, int flags, mode_t mode) {
  struct stat before;
  // Has to be found out before the open, after which a new file and an existing one look alike.
  const bool creates = (flags & O_CREAT) != 0 && ::lstat(path.c_str(), &before) != 0;
  if ((flags & (O_CREAT | O_TRUNC)) != 0) Change(ChangingCall::Create);
  int fd = base_.Open(path, flags, mode);
  if (fd < 0) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fd;
  int node = -1;
  if (creates) {
    node = NewNode(path, st, false);
  } else if (auto it = byInode_.find({st.st_dev, st.st_ino}); it != byInode_.end()) {
    node = it->second;
  } else if (path.empty() || path[0] != '/' || path.compare(0, root_.size() + 1, root_ + "/") == 0) {
    // Reached for relative paths and for paths below the root; the compared prefix includes the
    // slash, so with root /tmp/x an existing file /tmp/x2/f stays untracked.
    node = NodeOf(path, st);
  }
  if (node < 0) return fd;
  if ((flags & O_TRUNC) != 0 && !nodes_[node].IsDirectory) nodes_[node].Dirty = true;
  fdNodes_[fd] = node;
  return fd;
}

int PowerCutPlatform::Close(int fd) {
  // The system can hand the same number to the next open, so a stale entry would tie that file to
  // the wrong node.
  fdNodes_.erase(fd);
  return base_.Close(fd);
}

int64_t PowerCutPlatform::Write(int fd, const void* buffer, size_t count) {
  // Console output is passed on uncounted, so printing does not shift which change the cut falls
  // on.
  if (fd <= STDERR_FILENO) return base_.Write(fd, buffer, count);
  Change(ChangingCall::Write);
  if (auto it = fdNodes_.find(fd); it != fdNodes_.end()) nodes_[it->second].Dirty = true;
  return base_.Write(fd, buffer, count);
}

int64_t PowerCutPlatform::CopyRange(int fromFd, int toFd, size_t count) {
  if (toFd <= STDERR_FILENO) return base_.CopyRange(fromFd, toFd, count);
  Change(ChangingCall::CopyRange);
  if (auto it = fdNodes_.find(toFd); it != fdNodes_.end()) nodes_[it->second].Dirty = true;
  return base_.CopyRange(fromFd, toFd, count);
}

int PowerCutPlatform::Truncate(int fd, int64_t length) {
  Change(ChangingCall::Truncate);
  if (auto it = fdNodes_.find(fd); it != fdNodes_.end()) nodes_[it->second].Dirty = true;
  return base_.Truncate(fd, length);
}

int PowerCutPlatform::Sync(int fd) {
  // Fails before the base is asked, so dirty marks and durable entries stay as they were.
  if (++syncs_ == failSyncAt_) return -EIO;
  int r = base_.Sync(fd);
  auto it = fdNodes_.find(fd);
  if (r != 0 || it == fdNodes_.end()) return r;
  if (nodes_[it->second].IsDirectory) {
    MakeEntriesDurable(it->second, FdPath(fd));
  } else {
    MakeFileDurable(it->second, fd);
  }
  return r;
}

int PowerCutPlatform::SyncFileSystem(int fd) {
  if (++syncs_ == failSyncAt_) return -EIO;
  int r = base_.SyncFileSystem(fd);
  if (r == 0) MakeTreeDurable(root_);
  return r;
}

int PowerCutPlatform::ChangeMode(int fd, mode_t mode) {
  Change(ChangingCall::ChangeMode);
  int r = base_.ChangeMode(fd, mode);
  if (auto it = fdNodes_.find(fd); r == 0 && it != fdNodes_.end()) nodes_[it->second].Mode = mode & 07777;
  return r;
}

int PowerCutPlatform::Rename(const std::string& from, const std::string& to) {
  Change(ChangingCall::Rename);
  // The model is not told: until the directories concerned are synced, their durable entries keep
  // the old state.
  return base_.Rename(from, to);
}

int PowerCutPlatform::Link(const std::string& existing, const std::string& name) {
  Change(ChangingCall::Link);
  return base_.Link(existing, name);
}

int PowerCutPlatform::Unlink(const std::string& path) {
  Change(ChangingCall::Unlink);
  return base_.Unlink(path);
}

int PowerCutPlatform::MakeDir(const std::string& path, mode_t mode) {
  Change(ChangingCall::MakeDir);
  int r = base_.MakeDir(path, mode);
  struct stat st;
  // Starts without entries and is in no parent's entries until the parent is synced, so a full
  // rebuild leaves it out before then.
  if (r == 0 && ::lstat(path.c_str(), &st) == 0) NewNode(path, st, false);
  return r;
}

int PowerCutPlatform::RemoveDir(const std::string& path) {
  Change(ChangingCall::RemoveDir);
  return base_.RemoveDir(path);
}

int PowerCutPlatform::SetTimes(const std::string& path, const struct timespec times[2]) {
  Change(ChangingCall::SetTimes);
  int r = base_.SetTimes(path, times);
  struct stat st;
  if (r == 0 && ::lstat(path.c_str(), &st) == 0) {
    // New times are lost like content: a cut in Data mode rewrites the file with its durable bytes
    // and time unless it was synced.
    if (auto it = byInode_.find({st.st_dev, st.st_ino}); it != byInode_.end()) nodes_[it->second].Dirty = true;
  }
  return r;
}

int PowerCutPlatform::RemoveTreeInBackground(const std::string& path) {
  RemoveTree(path);
  return 0;
}

int PowerCutPlatform::RemoveTree(const std::string& path) {
  struct stat st;
  int r = LinkStat(path, &st);
  if (r != 0) return r == -ENOENT ? 0 : r;
  if (!S_ISDIR(st.st_mode)) return Unlink(path);
  std::vector<DirEntry> entries;
  if ((r = ListDir(path, &entries)) != 0) return r;
  // Children go first, through the counted Unlink and RemoveDir, so a cut can fall between any two
  // of them; their results are dropped, and the value returned is that of the last RemoveDir.
  for (const DirEntry& e : entries) RemoveTree(path + "/" + e.Name);
  return RemoveDir(path);
}

}  // namespace tarpon::testing
