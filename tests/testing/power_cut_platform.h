// Power-cut simulation over a real directory tree.
//
// PowerCutPlatform keeps, for every file below a root, its last durable content and, for every
// directory, its last durable entries. fsync of a file makes its content (and times) durable,
// fsync of a directory makes its entries durable, syncfs makes everything durable; nothing else
// does: not close, not advice, not rename. The program runs over the real tree all the while.
// At a chosen changing operation the power goes: before the operation runs, the tree on disk
// is put back to what a disk would hold after the cut, and the process ends with
// kCrashExitCode. Two kinds of disk:
//   - All: contents and names go back to their durable state (a file created since is gone,
//     an erased or renamed one is back, a truncation undone);
//   - Data: names persist, but every file not made durable since it was last written gets its
//     durable content back (a file created since is empty), as after a rename without fsync on
//     a file system that allocates late.
// It can also make the k-th sync fail with EIO, as a write-back error does.
//
// A CopyRange is a write to its target: the bytes it copies (or the blocks it shares) are
// durable only once the target is synced.
//
// Changing operations are counted as CrashPlatform counts them. Background tree removals run
// at once through the platform, so that every change goes through the model and is counted.
#ifndef TARPON_TESTS_TESTING_POWER_CUT_PLATFORM_H_
#define TARPON_TESTS_TESTING_POWER_CUT_PLATFORM_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace tarpon::testing {

enum class CutMode { All, Data };

const char* CutModeName(CutMode mode);

// Wraps base and installs nothing: a test hands it to what it runs. Everything below root when
// it is made counts as durable.
class PowerCutPlatform : public ForwardingPlatform {
 public:
  PowerCutPlatform(Platform& base, const std::string& root);
  PowerCutPlatform(const PowerCutPlatform&) = delete;
  PowerCutPlatform& operator=(const PowerCutPlatform&) = delete;

  // The power goes at the k-th changing operation (1-based), before it runs.
  void CutAt(int k, CutMode mode) {
    cutAt_ = k;
    mode_ = mode;
  }
  // The k-th sync (1-based; fsync of a file or directory, or syncfs) fails with EIO and makes
  // nothing durable.
  void FailSyncAt(int k) { failSyncAt_ = k; }

  int Changes() const { return changes_; }
  // The kind of every changing operation so far (ChangingCallName).
  const std::vector<std::string>& Log() const { return log_; }
  int Syncs() const { return syncs_; }

  // Puts the tree back to what the disk holds after a cut in the given mode, now.
  void RestoreDurableState(CutMode mode);

  int Open(const std::string& path, int flags, mode_t mode) override;
  int Close(int fd) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t CopyRange(int fromFd, int toFd, size_t count) override;
  int Truncate(int fd, int64_t length) override;
  int Sync(int fd) override;
  int SyncFileSystem(int fd) override;
  int ChangeMode(int fd, mode_t mode) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Link(const std::string& existing, const std::string& name) override;
  int Unlink(const std::string& path) override;
  int MakeDir(const std::string& path, mode_t mode) override;
  int RemoveDir(const std::string& path) override;
  int SetTimes(const std::string& path, const struct timespec times[2]) override;
  int RemoveTreeInBackground(const std::string& path) override;
  void FinishBackgroundRemovals() override {}

 private:
  enum class Kind { File, Directory, Link };
  struct Entry {
    Kind Type = Kind::File;
    int Node = -1;       // File and Directory
    std::string Target;  // Link
  };
  // One inode of the model. Inode numbers are reused by the system, node numbers never.
  struct Node {
    bool IsDirectory = false;
    mode_t Mode = 0644;
    std::string Content;                   // file: durable content
    struct timespec Modified{};            // file: durable modification time
    bool Dirty = false;                    // file: written since its content was durable
    std::map<std::string, Entry> Entries;  // directory: durable entries
  };

  // Counts a changing operation; cuts the power when it is the chosen one.
  void Change(ChangingCall call);
  // The node of the inode at st, made when it is unknown (its current state counted durable).
  int NodeOf(const std::string& path, const struct stat& st);
  int NewNode(const std::string& path, const struct stat& st, bool durable);
  void MakeFileDurable(int node, int fd);
  void MakeEntriesDurable(int node, const std::string& path);
  void MakeTreeDurable(const std::string& path);
  void RebuildFromDurable(int node, const std::string& path, std::map<int, std::string>& made);
  void RevertUnsyncedContents(const std::string& path);
  int RemoveTree(const std::string& path);

  std::string root_;
  std::vector<Node> nodes_;
  std::map<std::pair<dev_t, ino_t>, int> byInode_;
  std::map<int, int> fdNodes_;  // open descriptor -> node
  int rootNode_ = -1;
  int changes_ = 0;
  std::vector<std::string> log_;
  int syncs_ = 0;
  int cutAt_ = 0;
  int failSyncAt_ = 0;
  CutMode mode_ = CutMode::All;
};

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_POWER_CUT_PLATFORM_H_
