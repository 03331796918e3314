// Path checks that keep the theme migration from copying a file onto itself or removing a
// directory the installation still needs. Paths are resolved with realpath(3): links, "." and
// ".." are followed; a path that cannot be resolved names nothing that exists.
#ifndef TARPON_THEME_PATH_GUARD_H_
#define TARPON_THEME_PATH_GUARD_H_

#include <string>
#include <vector>

#include "installation/installation.h"
#include "files/file_io.h"

namespace tarpon {

// The resolved path, or "" when the path cannot be resolved.
std::string ResolvedPath(Platform& p, const std::string& path);
// True when both names lead to the same existing file or directory (same resolved path, or
// the same device and inode, which also catches hard links).
bool SameEntry(Platform& p, const std::string& a, const std::string& b);
// True when ancestor is a proper ancestor directory of path (both resolved).
bool IsAncestorPath(const std::string& ancestor, const std::string& path);

// The directories of the message bases: the Path of every whole record of the mbases.dat at
// file (768-byte layout, from 1.12 A37 on), as stored. A missing file holds no bases. False
// when the file exists but cannot be read; directories then holds what was read before.
bool ReadMessageBaseDirectories(Files& files, const std::string& file, std::vector<std::string>* directories);

// The directories of the installation: the root path, the data path, the themes directory
// (root path + "themes") and the directory of every message base, resolved when the guard is
// made. An empty path names the current directory, as it does for the files below it.
class InstallationGuard {
 public:
  // Resolves through platform, now and when asked.
  InstallationGuard(Platform& platform, const std::string& root, const std::string& data, const std::string& themes,
                    const std::vector<std::string>& bases = {});
  // The guard for the root and data paths of the configuration header and the message bases
  // of DataPath + "mbases.dat". When that file exists but cannot be read, the bases are not
  // known and every directory counts as protected.
  static InstallationGuard Of(Files& files, const Installation& installation);

  // True when directory, resolved, is the root, the data path, the themes directory or a
  // message base's directory, lies inside the themes tree, or is an ancestor of any of them.
  bool IsProtected(const std::string& directory) const;
  // True when path, resolved, lies inside the themes tree.
  bool IsInsideThemes(const std::string& path) const;
  // True when path, resolved, is the root or the data path or lies below one of them. False
  // for a path that cannot be resolved.
  bool IsInsideInstallation(const std::string& path) const;

 private:
  Platform* platform_;
  std::vector<std::string> anchors_;
  std::vector<std::string> trees_;  // the root and the data path
  std::string themes_;
  bool basesUnknown_ = false;
};

// The trees a run writes in, against which the paths that undo data names are held: the root
// and data paths of the configuration header and the directory of every message base that
// mbases.dat lists at the data version stored (in the legacy layout before the message base
// records are converted).
class WrittenTrees {
 public:
  static WrittenTrees Of(Files& files, const Installation& installation, const std::string& version);

  // True when path (absolute, plain) lies at or below one of the trees, named as the tree is
  // named or as it resolves, and the nearest existing directory above it resolves to one of
  // them or below: a link inside a tree that leads out of it does not count as inside.
  bool Holds(const std::string& path) const;

 private:
  explicit WrittenTrees(Platform& platform) : platform_(&platform) {}

  Platform* platform_;
  std::vector<std::string> named_, resolved_;
};

}  // namespace tarpon

#endif  // TARPON_THEME_PATH_GUARD_H_
