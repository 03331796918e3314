#include "theme/path_guard.h"

#include <sys/stat.h>

#include <vector>

#include "convert/message_bases.h"
#include "support/file_io.h"
#include "support/platform.h"
#include "support/record.h"
#include "support/strings.h"

namespace tarpon {

std::string ResolvedPath(const std::string& path) {
  std::string resolved;
  if (path.empty() || Sys().RealPath(path, &resolved) != 0) return {};
  return resolved;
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

namespace {

// The resolved directory a stored path names; "" is the current directory.
std::string ResolvedDirectory(const std::string& path) {
  return ResolvedPath(path.empty() ? "." : path);
}

bool IsAtOrBelow(const std::string& tree, const std::string& resolved) {
  return resolved == tree || IsAncestorPath(tree, resolved);
}

}  // namespace

bool ReadMessageBaseDirectories(const std::string& file, std::vector<std::string>* directories) {
  if (!PathExists(file)) return true;
  FileHandle bases(file);
  if (!OpenRetry(bases, message_area_112::kSize, FileOpenMode)) return false;
  const int64_t size = FileSizeBytes(bases);
  bool complete = size >= 0;
  std::vector<uint8_t> record(message_area_112::kSize);
  for (int64_t i = 0; complete && i < size / message_area_112::kSize; ++i) {
    complete = ReadOneRetry(bases, record.data());
    if (complete) directories->push_back(GetString(record.data(), message_area_112::Path));
  }
  CloseFile(bases);
  return complete;
}

InstallationGuard::InstallationGuard(const std::string& root, const std::string& data,
                                     const std::string& themes, const std::vector<std::string>& bases)
    : themes_(ResolvedPath(themes)) {
  for (const std::string* p : {&root, &data}) {
    std::string resolved = ResolvedDirectory(*p);
    if (resolved.empty()) continue;
    anchors_.push_back(resolved);
    trees_.push_back(resolved);
  }
  if (!themes_.empty()) anchors_.push_back(themes_);
  for (const std::string& base : bases) {
    std::string resolved = ResolvedDirectory(base);
    if (!resolved.empty()) anchors_.push_back(resolved);
  }
}

InstallationGuard InstallationGuard::Of(const Installation& installation) {
  const std::string& root = installation.RootPath();
  std::vector<std::string> bases;
  const bool known = ReadMessageBaseDirectories(ShortCat({installation.DataPath(), "mbases.dat"}), &bases);
  InstallationGuard guard(root, installation.DataPath(), ShortCat({root, "themes"}), bases);
  guard.basesUnknown_ = !known;
  return guard;
}

bool InstallationGuard::IsProtected(const std::string& directory) const {
  if (basesUnknown_) return true;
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

bool InstallationGuard::IsInsideInstallation(const std::string& path) const {
  const std::string resolved = ResolvedPath(path);
  if (resolved.empty()) return false;
  for (const std::string& tree : trees_) {
    if (IsAtOrBelow(tree, resolved)) return true;
  }
  return false;
}

}  // namespace tarpon
