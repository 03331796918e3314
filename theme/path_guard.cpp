#include "theme/path_guard.h"

#include <sys/stat.h>

#include "driver/config_header.h"
#include "support/platform.h"
#include "support/strings.h"

namespace tarpon {

std::string ResolvedPath(const std::string& path) {
  std::string resolved;
  if (path.empty() || Sys().RealPath(path, &resolved) != 0) return {};
  return resolved;
}

std::string PathKey(const std::string& path) {
  std::string resolved = ResolvedPath(path);
  return resolved.empty() ? path : resolved;
}

bool SameEntry(const std::string& a, const std::string& b) {
  std::string ra = ResolvedPath(a);
  if (ra.empty()) return false;
  if (ra == ResolvedPath(b)) return true;
  struct stat sa, sb;
  return Sys().Stat(a, &sa) == 0 && Sys().Stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsAncestorPath(const std::string& ancestor, const std::string& path) {
  if (ancestor.empty() || path.size() <= ancestor.size()) return false;
  if (path.compare(0, ancestor.size(), ancestor) != 0) return false;
  return ancestor.back() == '/' || path[ancestor.size()] == '/';
}

std::string WithSlash(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return ShortCat({path, "/"});
}

InstallationGuard::InstallationGuard(const std::string& root, const std::string& data,
                                     const std::string& themes)
    : themes_(ResolvedPath(themes)) {
  for (const std::string* p : {&root, &data, &themes}) {
    std::string resolved = ResolvedPath(*p);
    if (!resolved.empty()) anchors_.push_back(resolved);
  }
}

InstallationGuard InstallationGuard::FromHeader() {
  const std::string root = RootPath();
  return InstallationGuard(root, DataPath(), ShortCat({root, "themes"}));
}

bool InstallationGuard::IsProtected(const std::string& directory) const {
  const std::string resolved = ResolvedPath(directory);
  if (resolved.empty()) return false;
  for (const std::string& anchor : anchors_) {
    if (resolved == anchor || IsAncestorPath(resolved, anchor)) return true;
  }
  return IsInsideThemes(resolved);
}

bool InstallationGuard::IsInsideThemes(const std::string& path) const {
  if (themes_.empty()) return false;
  const std::string resolved = ResolvedPath(path);
  return !resolved.empty() && IsAncestorPath(themes_, resolved);
}

}  // namespace tarpon
