/*
 * Decides which account a run may work as by checking the owner and write bits of directories and
 * control files. The constructor takes the owner from the root directory, and later calls measure
 * their paths against it through Judge. The first refusal sticks: calls after it return false
 * without touching the disk. Two free functions then tell whether an account can reach a list of
 * directories, one by asking the system as the current process, the other by working it out from
 * mode bits.
 */
#include "installation/installation_owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/paths.h"
#include "platform/platform.h"

namespace tarpon {
namespace {

// Directories below a tree deeper than this are not walked: no installation nests so deep, and
// the walk always ends.
constexpr int kMaxTreeDepth = 16;

std::string GroupName(Platform& p, gid_t gid) {
  std::string name;
  if (p.GroupEntry(gid, &name) != 0) name = std::to_string(gid);
  return name;
}

// The path as messages name it: resolved when it can be.
std::string Resolved(Platform& p, const std::string& path) {
  std::string resolved;
  return p.RealPath(path, &resolved) == 0 ? resolved : WithoutTrailingSlash(path);
}

// Takes a positive errno value. The Platform results passed here are negative on failure, so
// callers negate them first.
std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

std::string UserName(Platform& p, uid_t uid) {
  std::string name;
  gid_t group = 0;
  if (p.UserEntry(uid, &name, &group) != 0) name = std::to_string(uid);
  return name;
}

std::string RunningAsLine(const std::string& user) { return "Running as " + user + ", the owner of the installation"; }

// When the root can't be examined, the refusal is set at once and owner_ stays 0, which also
// stands for root. Owner() therefore means something only after Refused() has been found false.
OwnerWalk::OwnerWalk(Platform& platform, const std::string& root)
    : platform_(&platform), resolvedDirs_(platform), root_(Resolved(platform, root)) {
  struct stat st;
  if (int r = platform_->Stat(root, &st); r != 0) {
    Refuse(root_, "Unable to examine " + root_ + ": " + ErrorText(-r));
    return;
  }
  owner_ = st.st_uid;
  group_ = st.st_gid;
  seen_.insert({st.st_dev, st.st_ino});
  directories_.push_back(root_);
  // The owner test can't fail here, since owner_ was just taken from the same st; what this call
  // checks is the write bits of the root.
  Judge(root_, st, false);
}

std::string OwnerWalk::OwnerName() const { return UserName(*platform_, owner_); }

// Refused() is derived from refusal_ being non-empty, so line must never be empty.
void OwnerWalk::Refuse(const std::string& path, const std::string& line) {
  if (!refusal_.empty()) return;
  refusal_ = line;
  refusedPath_ = path;
}

// With file set, root is accepted as a second owner. If the installation belongs to uid 1000, a
// path of uid 0 passes as a file but not as a directory, and one of uid 1001 is refused either
// way.
bool OwnerWalk::Judge(const std::string& path, const struct stat& st, bool file) {
  if (Refused()) return false;
  if (st.st_uid != owner_ && !(file && st.st_uid == 0)) {
    Refuse(path, root_ + " belongs to " + UserName(*platform_, owner_) + ", but " + path + " belongs to " + UserName(*platform_, st.st_uid) +
           ": give the installation one owner (chown -R) and run again");
    return false;
  }
  // Mode 0775 passes under owner 1000 but is refused under owner 0, naming the group; mode 0777 is
  // refused under both, naming others.
  const bool byOthers = (st.st_mode & S_IWOTH) != 0;
  // Under another account, its group writes what the account's directories let it.
  const bool byGroup = owner_ == 0 && (st.st_mode & S_IWGRP) != 0;
  if (byOthers || byGroup) {
    Refuse(path, path + " can be written by " + (byOthers ? std::string("others") : GroupName(*platform_, st.st_gid)) +
           ": make it root's alone, or give the installation to the board's account");
    return false;
  }
  return true;
}

// Enter also returns false for a directory that is missing or already met, so Refused() is asked
// to tell those from a refusal.
bool OwnerWalk::Directory(const std::string& path) { return Enter(path, false) || !Refused(); }

// Judges a directory met for the first time: true when the walk goes on below it.
bool OwnerWalk::Enter(const std::string& path, bool records) {
  if (Refused()) return false;
  struct stat st;
  if (platform_->Stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The insertion is also the test: device and inode identify the directory, so two spellings of a
  // path, or a link to it, count as one.
  if (!seen_.insert({st.st_dev, st.st_ino}).second) return false;
  const std::string& known = resolvedDirs_.Of(WithoutTrailingSlash(path));
  const std::string resolved = known.empty() ? WithoutTrailingSlash(path) : known;
  directories_.push_back(resolved);
  return Judge(resolved, st, records);
}

bool OwnerWalk::Tree(const std::string& path) { return Walk(path, false); }
bool OwnerWalk::RecordTree(const std::string& path) { return Walk(path, true); }

bool OwnerWalk::Walk(const std::string& path, bool records) {
  struct Level {
    std::string Path;
    int Depth;
  };
  std::vector<Level> pending{{path, 0}};
  while (!pending.empty() && !Refused()) {
    const Level level = pending.back();
    pending.pop_back();
    // Enter comes first, so a directory at depth 16 is still judged; it is just not listed, and
    // nothing at depth 17 is entered.
    if (!Enter(level.Path, records) || level.Depth >= kMaxTreeDepth) continue;
    std::vector<DirEntry> entries;
    if (platform_->ListDir(level.Path, &entries) != 0) continue;
    const std::string prefix = WithoutTrailingSlash(level.Path) + "/";
    for (const DirEntry& entry : entries) {
      struct stat st;
      // LinkStat keeps links out here because Enter uses Stat, which would follow them out of the
      // tree.
      if (!entry.IsDirectory || platform_->LinkStat(prefix + entry.Name, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      pending.push_back({prefix + entry.Name, level.Depth + 1});
    }
  }
  return !Refused();
}

bool OwnerWalk::ControlFile(const std::string& path) {
  if (Refused()) return false;
  struct stat st;
  if (platform_->LinkStat(path, &st) != 0) return false;
  const std::string shown = Resolved(*platform_, path);
  if (S_ISLNK(st.st_mode)) {
    // A link in a directory of another account is that account's to follow, not root's.
    if (owner_ != 0) return true;
    // From here st describes the target, so the owner and mode judged are those of the file that
    // would be read, not of the link.
    if (platform_->Stat(path, &st) != 0) return false;
  }
  return Judge(shown, st, true) && S_ISREG(st.st_mode);
}

std::string UnreachableLine(Platform& p, const std::string& user, const std::vector<std::string>& directories) {
  for (const std::string& dir : directories) {
    const int r = p.Access(dir, X_OK);
    // A directory that doesn't exist is no obstacle and is passed over.
    if (r != 0 && r != -ENOENT) {
      return RunningAsLine(user) + ", cannot reach " + dir + ": " + ErrorText(-r);
    }
  }
  return "";
}

std::string UnreachableLineFor(Platform& p, uid_t uid, gid_t gid, const std::vector<std::string>& directories) {
  if (uid == 0) return "";
  std::vector<gid_t> groups;
  // If the supplementary groups can't be had, the account is judged with its main group alone.
  if (p.UserGroups(uid, gid, &groups) != 0) groups.assign(1, gid);
  // The first class that fits decides, with no fall through to the next: a directory of mode 0077
  // is closed to its own owner although others may search it.
  auto searchable = [&](const struct stat& st) {
    if (st.st_uid == uid) return (st.st_mode & S_IXUSR) != 0;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode & S_IXGRP) != 0;
    return (st.st_mode & S_IXOTH) != 0;
  };
  for (const std::string& dir : directories) {
    if (dir.empty() || dir[0] != '/') continue;
    // Every directory on the way, the directory itself included, must let the account search it.
    for (size_t end = 1; end <= dir.size(); ++end) {
      // Stops at each component's end: "/srv/board" is tested as "/srv" (end 4) and "/srv/board"
      // (end 10).
      if (end < dir.size() && dir[end] != '/') continue;
      struct stat st;
      // Nothing below a component that can't be examined can be judged, so the next directory is
      // taken.
      if (p.Stat(dir.substr(0, end), &st) != 0) break;
      if (!searchable(st)) return RunningAsLine(UserName(p, uid)) + ", cannot reach " + dir + ": " + ErrorText(EACCES);
    }
  }
  return "";
}

}  // namespace tarpon
