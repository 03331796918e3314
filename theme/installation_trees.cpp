#include "theme/installation_trees.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

#include "convert/base_layouts.h"
#include "convert/file_bases.h"
#include "convert/message_bases.h"
#include "installation/config_header.h"
#include "journal/own_files.h"
#include "files/paths.h"
#include "platform/platform.h"
#include "support/record.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

// Control files are a few hundred kilobytes; one larger than this is read no further.
constexpr int64_t kMaxControlBytes = 64 << 20;

bool IsOneOf(const std::string& version, std::initializer_list<const char*> versions) {
  return std::find(versions.begin(), versions.end(), version) != versions.end();
}

// The whole file, or "" when it cannot be read. A link is not followed: ControlFile has said
// whether root may follow it, and a run as another account reads it with that account's rights.
std::string ReadWhole(Platform& p, const std::string& path, bool followLink) {
  const int fd = p.Open(path, O_RDONLY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW), 0);
  if (fd < 0) return "";
  std::string bytes;
  char buffer[65536];
  for (int64_t n; (n = p.Read(fd, buffer, sizeof(buffer))) > 0;) {
    bytes.append(buffer, static_cast<size_t>(n));
    if (static_cast<int64_t>(bytes.size()) > kMaxControlBytes) break;
  }
  p.Close(fd);
  return bytes;
}

// Every whole record of a control file that the walk trusts.
void ForEachRecordOf(Platform& p, OwnerWalk& walk, const std::string& path, uint32_t size,
                     const std::function<void(const uint8_t*)>& visit) {
  if (!walk.ControlFile(path)) return;
  const std::string bytes = ReadWhole(p, path, walk.Owner() == 0);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at + size <= bytes.size(); at += size) visit(data + at);
}

class TreeWalk {
 public:
  TreeWalk(Platform& platform, const std::string& dir) : platform_(platform), dir_(dir), walk_(platform, dir) {}

  OwnerWalk Run() {
    const std::string config = Resolve(kConfigFileName);
    for (const char* own : {kJournalDirName, kJournalTrashName, kUndoDirName}) walk_.RecordTree(Resolve(own));
    if (!walk_.ControlFile(config)) return walk_;
    const std::string bytes = ReadWhole(platform_, config, walk_.Owner() == 0);
    if (bytes.size() < header_layout::kSize) return walk_;
    std::copy_n(bytes.begin(), header_layout::kSize, header_.Raw.begin());
    const std::string root = header_.RootPath(), data = header_.DataPath();
    if (root.find('\0') != std::string::npos || data.find('\0') != std::string::npos) return walk_;
    // A root path naming another directory stops the run before it writes: the rest is that
    // installation's.
    if (!NamesRoot(root)) return walk_;
    walk_.Directory(Resolve(data.empty() ? "." : data));
    MessageBases();
    FileAreas();
    Themes();
    walk_.Tree(Resolve(root + "themes"));
    return walk_;
  }

 private:
  // Relative paths are taken from the installation directory, as the run takes them.
  std::string Resolve(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    return dir_ == "." ? path : WithoutTrailingSlash(dir_) + "/" + path;
  }
  bool NamesRoot(const std::string& root) const {
    std::string here, there;
    return platform_.RealPath(dir_, &here) == 0 && platform_.RealPath(Resolve(root.empty() ? "." : root), &there) == 0 &&
           here == there;
  }
  std::string DataFile(const std::string& name) const { return Resolve(header_.DataPath() + name); }
  // The directory of a file the run writes: a file name may hold directories of its own.
  void DirectoryOf(const std::string& file) { walk_.Directory(ParentOf(file)); }

  bool LegacyBases() const { return IsOneOf(header_.DataVersion(), {"1.10 A11", "1.12 A3", "1.12 A19", "1.12 A37"}); }

  void MessageBases() {
    const bool legacy = LegacyBases();
    const uint32_t size = legacy ? legacy_message_area::kSize : message_area_112::kSize;
    const Field path = legacy ? legacy_message_area::Path : message_area_112::Path;
    const Field name = legacy ? legacy_message_area::FileName : message_area_112::FileName;
    ForEachRecordOf(platform_, walk_, DataFile("mbases.dat"), size, [&](const uint8_t* base) {
      DirectoryOf(Resolve(GetString(base, path) + GetString(base, name) + ".scn"));
    });
  }

  void FileAreas() {
    const bool legacy = LegacyBases();
    const uint32_t size = legacy ? legacy_file_area::kSize : file_area_112::kSize;
    const Field name = legacy ? legacy_file_area::FileName : file_area_112::FileName;
    ForEachRecordOf(platform_, walk_, DataFile("fbases.dat"), size,
                    [&](const uint8_t* area) { DirectoryOf(DataFile(GetString(area, name) + ".dfx")); });
  }

  // Both theme layouts hold the names and paths at the same places.
  void Themes() {
    namespace t = theme_entry_576;
    // Before the definitions step (1.12 A3 to A19) the records are of the 768-byte layout.
    const bool old = IsOneOf(header_.DataVersion(), {"1.10 A11", "1.12 A3"});
    const uint32_t size = old ? theme_entry_768::kSize : theme_entry_576::kSize;
    ForEachRecordOf(platform_, walk_, DataFile("theme.dat"), size, [&](const uint8_t* theme) {
      const std::string name = GetString(theme, t::FileName);
      if (name.empty()) return;
      for (Field f : {t::TextPath, t::MenuPath, t::ScriptPath}) walk_.Directory(Resolve(GetString(theme, f)));
      DirectoryOf(DataFile(name + ".txt"));
    });
  }

  Platform& platform_;
  std::string dir_;
  OwnerWalk walk_;
  RecConfigHeader header_;
};

}  // namespace

OwnerWalk WalkInstallationTrees(Platform& platform, const std::string& dir) { return TreeWalk(platform, dir).Run(); }

}  // namespace tarpon
