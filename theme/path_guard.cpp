/*
 * Decides whether paths belong to the installation's directories by resolving them on disk and
 * comparing the results as strings, whole components at a time. Both classes collect their
 * directories once, from the root path, the data path and the message base file, and later answer
 * against these stored lists. The path asked about is resolved anew for each question, so links
 * changed in between affect that side and not the lists.
 */
#include "theme/path_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "convert/message_bases.h"
#include "installation/upgrade_steps.h"
#include "journal/journal_manifest.h"
#include "files/paths.h"
#include "files/file_io.h"
#include "platform/platform.h"
#include "support/record.h"
#include "support/strings.h"

namespace tarpon {

std::string ResolvedPath(Platform& p, const std::string& path) {
  std::string resolved;
  if (path.empty() || p.RealPath(path, &resolved) != 0) return {};
  return resolved;
}

bool SameEntry(Platform& p, const std::string& a, const std::string& b) {
  std::string ra = ResolvedPath(p, a);
  if (ra.empty()) return false;
  if (ra == ResolvedPath(p, b)) return true;
  struct stat sa, sb;
  return p.Stat(a, &sa) == 0 && p.Stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsAncestorPath(const std::string& ancestor, const std::string& path) {
  if (ancestor.empty() || path.size() <= ancestor.size()) return false;
  if (path.compare(0, ancestor.size(), ancestor) != 0) return false;
  // The match must end at a component boundary: "/srv/t" is a prefix of "/srv/t2/x", but index 6
  // holds "2", so it is no ancestor. An ancestor ending in a slash, such as "/", already brings
  // the boundary along.
  return ancestor.back() == '/' || path[ancestor.size()] == '/';
}

namespace {

// The resolved directory a stored path names; "" is the current directory.
std::string ResolvedDirectory(Platform& p, const std::string& path) {
  return ResolvedPath(p, path.empty() ? "." : path);
}

bool IsAtOrBelow(const std::string& tree, const std::string& resolved) {
  return resolved == tree || IsAncestorPath(tree, resolved);
}

// The Path field of every whole record of a message base file of the given layout.
bool ReadBaseDirectories(Files& files, const std::string& file, uint32_t recordSize, Field path,
                         std::vector<std::string>* directories) {
  if (!PathExists(files, file)) return true;
  FileHandle bases(files, file);
  if (!OpenRetry(bases, recordSize, SharedReadWrite).ok()) return false;
  int64_t size = -1;
  bool complete = FileSizeBytes(bases, size).ok();
  std::vector<uint8_t> record(recordSize);
  // The division leaves out a partial record at the end: with 768-byte records, a file of 2000
  // bytes gives two reads and 464 bytes are ignored.
  for (int64_t i = 0; complete && i < size / recordSize; ++i) {
    complete = ReadOneRetry(bases, record.data()).ok();
    if (complete) directories->push_back(GetString(record.data(), path));
  }
  (void)CloseFile(bases);
  return complete;
}

// True when the message base records at the data version are still in the legacy layout: the
// version starts a step at or before the one that converts them.
bool LegacyBaseRecordsAt(const std::string& version) {
  for (const StepDefinition& step : UpgradeSteps()) {
    const bool converts = std::find(step.Work.begin(), step.Work.end(), Conversion::MessageBaseRecords) != step.Work.end();
    // Tested before the converting step can end the search, because a version that starts exactly
    // that step still has the old records.
    if (StartsStep(step.Guards, version)) return true;
    if (converts) return false;
  }
  return false;
}

}  // namespace

bool ReadMessageBaseDirectories(Files& files, const std::string& file, std::vector<std::string>* directories) {
  return ReadBaseDirectories(files, file, message_area_112::kSize, message_area_112::Path, directories);
}

WrittenTrees WrittenTrees::Of(Files& files, const Installation& installation, const std::string& version) {
  WrittenTrees trees(files.System());
  std::vector<std::string> named = {installation.RootPath(), installation.DataPath()};
  const std::string file = ShortCat({installation.DataPath(), "mbases.dat"});
  // A read that fails partway keeps the directories found so far, with the root and data path
  // already in place; the shorter list makes Holds accept less.
  if (LegacyBaseRecordsAt(version)) {
    ReadBaseDirectories(files, file, legacy_message_area::kSize, legacy_message_area::Path, &named);
  } else {
    ReadMessageBaseDirectories(files, file, &named);
  }
  for (const std::string& tree : named) {
    if (!IsPlainAbsolutePath(tree)) continue;
    trees.named_.push_back(NormalizePath(tree));
    if (std::string resolved = ResolvedPath(files.System(), tree); !resolved.empty()) trees.resolved_.push_back(resolved);
  }
  return trees;
}

bool WrittenTrees::Holds(const std::string& path) const {
  auto within = [](const std::vector<std::string>& trees, const std::string& p) {
    for (const std::string& tree : trees) {
      if (IsAtOrBelow(tree, p)) return true;
    }
    return false;
  };
  const std::string normal = NormalizePath(path);
  if (!IsPlainAbsolutePath(normal) || (!within(named_, normal) && !within(resolved_, normal))) return false;
  // The path may not exist yet, so the climb goes to the first parent that resolves, and that one
  // alone decides. For "/d/new/sub/f" with only "/d" present, "/d/new/sub" and "/d/new" are passed
  // over and "/d" is checked.
  for (std::string dir = ParentOf(normal); !dir.empty(); dir = ParentOf(dir)) {
    if (std::string resolved = ResolvedPath(*platform_, dir); !resolved.empty()) return within(resolved_, resolved);
    if (dir == "/") break;
  }
  return false;
}


InstallationGuard::InstallationGuard(Platform& platform, const std::string& root, const std::string& data,
                                     const std::string& themes, const std::vector<std::string>& bases)
    : platform_(&platform), themes_(ResolvedPath(platform, themes)) {
  for (const std::string* p : {&root, &data}) {
    std::string resolved = ResolvedDirectory(platform, *p);
    if (resolved.empty()) continue;
    anchors_.push_back(resolved);
    trees_.push_back(resolved);
  }
  // A themes directory that does not exist yet leaves themes_ empty, and it is not looked up
  // again, so a guard made before its creation does not know the themes tree.
  if (!themes_.empty()) anchors_.push_back(themes_);
  // Thousands of base directories in a few parents: each parent is resolved once.
  ResolvedDirectories directories(platform);
  for (const std::string& base : bases) {
    const std::string& resolved = directories.Of(base.empty() ? "." : WithoutTrailingSlash(base));
    if (!resolved.empty()) anchors_.push_back(resolved);
  }
}

InstallationGuard InstallationGuard::Of(Files& files, const Installation& installation) {
  const std::string& root = installation.RootPath();
  std::vector<std::string> bases;
  const bool known = ReadMessageBaseDirectories(files, ShortCat({installation.DataPath(), "mbases.dat"}), &bases);
  InstallationGuard guard(files.System(), root, installation.DataPath(), ShortCat({root, "themes"}), bases);
  guard.basesUnknown_ = !known;
  return guard;
}

bool InstallationGuard::IsProtected(const std::string& directory) const {
  // Comes before the resolving, so that with unknown bases even a path that does not resolve
  // counts as protected.
  if (basesUnknown_) return true;
  const std::string resolved = ResolvedPath(*platform_, directory);
  if (resolved.empty()) return false;
  for (const std::string& anchor : anchors_) {
    // Anchors guard themselves and what is above them, not what is below: "/t/data/msgs" protects
    // "/t/data" and "/t", but not "/t/data/msgs/old". The themes tree also covers its contents,
    // through the test after the loop.
    if (resolved == anchor || IsAncestorPath(resolved, anchor)) return true;
  }
  return IsInsideThemes(resolved);
}

bool InstallationGuard::IsInsideThemes(const std::string& path) const {
  if (themes_.empty()) return false;
  const std::string resolved = ResolvedPath(*platform_, path);
  return !resolved.empty() && IsAncestorPath(themes_, resolved);
}

bool InstallationGuard::IsInsideInstallation(const std::string& path) const {
  const std::string resolved = ResolvedPath(*platform_, path);
  if (resolved.empty()) return false;
  // Message base directories are anchors but not trees, so one outside the root and data path does
  // not count.
  for (const std::string& tree : trees_) {
    if (IsAtOrBelow(tree, resolved)) return true;
  }
  return false;
}

}  // namespace tarpon
