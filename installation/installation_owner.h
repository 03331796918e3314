// Whose rights a run started by root works with. Root never opens, creates, renames or removes
// a path in a directory that another account can write: a link or a record that account left
// there would steer root's writes anywhere on the machine. So before a run reads anything, the
// directories it writes in and the files whose records name them are walked:
//   - all of them belong to one account other than root: the run becomes that account (the
//     group of the root directory, that account's supplementary groups), which can reach no
//     more than the board's own account could;
//   - all belong to root and none can be written by a group or others: the run stays root;
//   - otherwise the run refuses, saying which path to fix.
// A file whose records name paths may also belong to root; it may never be written by others,
// and under root by no group either (a group's members could already steer what the account's
// group-writable directories hold).
#ifndef TARPON_INSTALLATION_INSTALLATION_OWNER_H_
#define TARPON_INSTALLATION_INSTALLATION_OWNER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "platform/platform.h"

namespace tarpon {

class OwnerWalk {
 public:
  // Starts at the installation root (its handle name, "." for the current directory); its
  // owner is the account every other path must belong to. Messages name it by resolved path.
  OwnerWalk(Platform& platform, const std::string& root);

  // A directory the run writes in (followed if a link); a missing one is skipped, each is
  // judged once. Returns false once the walk has refused.
  bool Directory(const std::string& path);
  // The directory and every directory below it; links below it are not followed.
  bool Tree(const std::string& path);
  // A tree of the program's own records (a journal, the undo data), judged as a control file:
  // it may also belong to root.
  bool RecordTree(const std::string& path);
  // A file whose records name paths the run writes. Returns whether its records may be read
  // now: false when it is missing, refused, or a link that only the owner (not root) may follow.
  bool ControlFile(const std::string& path);

  bool Refused() const { return !refusal_.empty(); }
  // The line a refused run prints.
  const std::string& Refusal() const { return refusal_; }
  // The path it names to fix.
  const std::string& RefusedPath() const { return refusedPath_; }
  // The account the run works as (0: root), with the group of the root directory.
  uid_t Owner() const { return owner_; }
  gid_t Group() const { return group_; }
  // The name of the account as the messages give it.
  std::string OwnerName() const;
  // The resolved directories walked, the root first.
  const std::vector<std::string>& Directories() const { return directories_; }

 private:
  bool Judge(const std::string& path, const struct stat& st, bool file);
  bool Walk(const std::string& path, bool records);
  bool Enter(const std::string& path, bool records);
  void Refuse(const std::string& path, const std::string& line);

  Platform* platform_;
  ResolvedDirectories resolvedDirs_;
  std::string root_;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::vector<std::string> directories_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::string refusal_, refusedPath_;
};

// The name of a user in the user database, else its number.
std::string UserName(Platform& p, uid_t uid);

// "Running as USER, the owner of the installation", the line of a run that switched.
std::string RunningAsLine(const std::string& user);

// The first directory that the process, as it now is, cannot reach (a missing search right on
// it or above it), as the line a run prints: "Running as USER, the owner of the installation,
// cannot reach PATH: Permission denied". "" when every one is reachable.
std::string UnreachableLine(Platform& p, const std::string& user, const std::vector<std::string>& directories);
// The same for the account with its groups, judged from the modes of every directory on the
// way (the pre-flight, which keeps root's rights, asks so).
std::string UnreachableLineFor(Platform& p, uid_t uid, gid_t gid, const std::vector<std::string>& directories);

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_INSTALLATION_OWNER_H_
