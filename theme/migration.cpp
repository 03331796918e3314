#include "theme/migration.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <vector>

#include "convert/config.h"
#include "support/console.h"
#include "files/file_io.h"
#include "journal/own_files.h"
#include "platform/platform.h"
#include "support/progress.h"
#include "support/strings.h"
#include "theme/path_guard.h"
#include "theme/prompts.h"
#include "theme/theme_ini.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

// What the first pass did with one record of theme.dat.
struct ThemeOutcome {
  RecThemeEntry Entry;
  bool Converted = false;  // FileName not empty: the record went through the first pass
  bool Failed = false;     // unsafe name or a copy that failed: its old data must stay
  std::string ThemeDir;
};

bool IsSiblingProgramFile(const std::string& name) {
  const std::string upper = UpperText(name);
  return upper == "QEDT" || upper == "QSCC" || upper == "QEDT.INI";
}

// The guard of the root's and the data path's trees, without the message bases (which only
// matter to the removal pass).
InstallationGuard TreesGuard(Platform& p, const Installation& installation) {
  const std::string& root = installation.RootPath();
  return InstallationGuard(p, root, installation.DataPath(), ShortCat({root, "themes"}));
}

std::string ParentDirectory(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// True when writing target changes a file inside the installation: the file it leads to
// (through any link), or the directory a new file would be made in.
bool WritesInside(Platform& p, const std::string& target, const InstallationGuard& guard) {
  const std::string resolved = ResolvedPath(p, target);
  return guard.IsInsideInstallation(resolved.empty() ? ParentDirectory(target) : resolved);
}

// The directories a copy loop found inside the installation, or not, by path: the loop writes
// into one directory, whose handle the run holds, so it is looked at once.
using DirectoryVerdicts = std::map<std::string, bool>;

// Copies one file unless source and target are already the same file. A target that leads
// out of the installation is not written: the copy fails. A target not there yet is neither
// the source nor a link: only its directory decides, as WritesInside would, and verdicts keeps
// that answer for the next file.
bool CopyOneFile(Files& files, Console& out, const std::string& source, const std::string& target, bool keepTime,
                 const InstallationGuard& guard, DirectoryVerdicts* verdicts = nullptr) {
  out.TickProgress();
  struct stat st;
  if (verdicts != nullptr && files.System().LinkStat(target, &st) == -ENOENT) {
    const std::string dir = ParentDirectory(target);
    auto it = verdicts->find(dir);
    if (it == verdicts->end()) it = verdicts->emplace(dir, guard.IsInsideInstallation(dir)).first;
    if (!it->second) return false;
  } else {
    if (SameEntry(files.System(), source, target)) return true;
    if (!WritesInside(files.System(), target, guard)) return false;
  }
  return CopyFileContents(files, source, target, keepTime).ok();
}

// The migration never makes links in a theme directory: one found where it writes a file of
// its own is dropped, so the write makes a new file in place of following it.
void DropLink(Platform& p, const std::string& path) {
  struct stat st;
  if (p.LinkStat(path, &st) == 0 && S_ISLNK(st.st_mode)) p.Unlink(path);
}

// A listed entry worth copying: a regular file, or a dangling link (whose copy then fails).
// Directories, devices, pipes and sockets are skipped.
bool IsCopyCandidate(Platform& p, const std::string& directory, const DirEntry& entry) {
  if (entry.IsFile) return true;
  if (entry.IsDirectory) return false;
  struct stat st;
  return p.Stat(ShortCat({directory, entry.Name}), &st) != 0;
}

// The program's own files (the run's lock, the journal) live in the root directory; they are
// never part of a theme.
bool IsOwnFileInRoot(Platform& p, const std::string& root, const std::string& directory, const DirEntry& entry) {
  if (entry.Name.compare(0, std::string(kOwnFilePrefix).size(), kOwnFilePrefix) != 0) return false;
  return SameEntry(p, directory, root.empty() ? "." : root);
}

// Creates the theme directory and its subdirectories; each must lie inside the installation
// once made (no link leads elsewhere).
bool MakeThemeDirectories(Files& files, const Installation& installation, const std::string& themeDir) {
  const InstallationGuard guard = TreesGuard(files.System(), installation);
  for (const char* sub : {"", "text/", "menus/", "scripts/"}) {
    const std::string dir = ShortCat({themeDir, sub});
    if (!MakeDirPath(files, dir).ok() || !guard.IsInsideInstallation(dir)) return false;
  }
  for (const char* own : {"prompts.txt", "prompts.bak", "theme.ini"}) DropLink(files.System(), ShortCat({themeDir, own}));
  return true;
}

bool CopyThemeFiles(const RunContext& run, const RecThemeEntry& entry, const std::string& themeDir) {
  return CopyThemeDirectory(run, entry.TextPath(), ShortCat({themeDir, "text/"})) &&
         CopyThemeDirectory(run, entry.MenuPath(), ShortCat({themeDir, "menus/"})) &&
         CopyThemeDirectory(run, entry.ScriptPath(), ShortCat({themeDir, "scripts/"})) &&
         CopyOneFile(run.Fs(), run.Out(), ShortCat({run.Paths().DataPath(), entry.FileName(), ".txt"}),
                     ShortCat({themeDir, "prompts.txt"}), false, TreesGuard(run.System(), run.Paths()));
}

// First pass for one record. False when the program must end (with exit code 1).
bool ConvertTheme(const RunContext& run, ThemeOutcome& theme) {
  const std::string name = theme.Entry.FileName();
  if (name.empty()) return true;
  theme.Converted = true;
  run.Out().PrintLine("    - Converting: " + name);
  if (!IsSafeThemeName(name)) {
    run.Out().PrintLine("       - Unsafe theme name, theme skipped");
    theme.Failed = true;
    return true;
  }
  theme.ThemeDir = ShortCat({run.Paths().RootPath(), "themes", "/", LowerText(name), "/"});
  if (!MakeThemeDirectories(run.Fs(), run.Paths(), theme.ThemeDir)) {
    run.Out().PrintLine("Unable to create directory structure at: " + theme.ThemeDir);
    return false;
  }
  run.Out().PrintLine("       - Copy theme files (may take a few minutes)");
  if (!CopyThemeFiles(run, theme.Entry, theme.ThemeDir)) {
    run.Out().PrintLine("Error copying files. You may need to restore backup");
    theme.Failed = true;
  }
  run.Out().PrintLine("       - Updating theme prompts");
  ConvertThemePrompts(run.Fs(), ShortCat({run.Paths().DataPath(), "prompts.dat"}), ShortCat({theme.ThemeDir, "prompts.txt"}));
  (void)WriteThemeIni(run.Fs(), ShortCat({theme.ThemeDir, "theme.ini"}), theme.Entry);
  return true;
}

// Reads and converts every record. A record that cannot be read whole (also a trailing
// partial record) ends the program. False when the program must end.
bool ConvertAllThemes(const RunContext& run, FileHandle& file, std::vector<ThemeOutcome>& themes) {
  int64_t size = -1;
  bool readable = FileSizeBytes(file, size).ok();
  const int64_t records = readable ? size / theme_entry_576::kSize : 0;
  ProgressLine progress(run.Out(), "Copying themes", "themes", static_cast<uint64_t>(records));
  for (int64_t i = 0; readable && i < records; ++i) {
    // Each theme is a safe point: a stop ends the migration, and the run undoes its step.
    if (run.System().StopSignal() != 0) return false;
    ThemeOutcome theme;
    if (!ReadOneRetry(file, theme.Entry.Raw.data()).ok()) {
      readable = false;
      break;
    }
    if (!ConvertTheme(run, theme)) return false;
    themes.push_back(std::move(theme));
    progress.Update(static_cast<uint64_t>(i + 1));
  }
  if (!readable || size % theme_entry_576::kSize != 0) {
    run.Out().PrintLine("Critical error while reading theme.dat");
    (void)CloseFile(file);
    return false;
  }
  return true;
}

std::string OldPromptFile(const Installation& installation, const RecThemeEntry& entry) {
  return ShortCat({installation.DataPath(), entry.FileName(), ".txt"});
}

// A theme keeps its old data when it failed, or when a later record converted into the same
// theme directory: that record's copies replaced this theme's, so the old files are the only
// complete copy left.
std::vector<bool> ThemesKeepingOldData(const std::vector<ThemeOutcome>& themes) {
  std::vector<bool> keep(themes.size(), false);
  std::set<std::string> laterDirs;
  for (size_t i = themes.size(); i-- > 0;) {
    const ThemeOutcome& t = themes[i];
    if (!t.Converted) continue;
    keep[i] = t.Failed || (!t.ThemeDir.empty() && laterDirs.count(t.ThemeDir) != 0);
    if (!t.ThemeDir.empty()) laterDirs.insert(t.ThemeDir);
  }
  return keep;
}

// Empties and removes one old directory unless it belongs to the installation or lies outside
// it. The checks are made on the resolved path, so a link cannot lead the removal elsewhere.
// removed holds the directories this pass removed; one named again is gone, which the
// "Unable to remove" lines alone would make look like something left to move by hand.
// True when RemoveOldDirectory is to empty and remove the directory.
bool RemovesOldDirectory(Files& files, const std::string& directory, const InstallationGuard& guard) {
  return !ResolvedPath(files.System(), directory).empty() && !guard.IsProtected(directory) &&
         guard.IsInsideInstallation(directory);
}

void RemoveOldDirectory(Files& files, Console& out, const std::string& path, const InstallationGuard& guard,
                        std::set<std::string>& removed) {
  const std::string directory = WithTrailingSlash(path);
  const bool exists = !ResolvedPath(files.System(), directory).empty();
  if (exists && guard.IsProtected(directory)) {
    out.PrintLine("   - Keeping " + path + " (part of the installation)");
    return;
  }
  if (exists && !guard.IsInsideInstallation(directory)) {
    out.PrintLine("   - Keeping " + path + " (outside the installation)");
    return;
  }
  if (exists) EraseDirFiles(files, directory, "");
  if (exists && RemoveDir(files, directory).ok()) {
    removed.insert(PathKey(files, directory));
    return;
  }
  out.PrintLine("Unable to remove: " + path);
  out.PrintLine("You may have subdirectories that need to be manually moved");
  if (!exists && removed.count(PathKey(files, directory)) != 0) {
    out.PrintLine("   (removed already with an earlier theme that shares it: nothing is left to move)");
  }
}

void RemoveOldThemeData(const RunContext& run, const std::vector<ThemeOutcome>& themes) {
  const std::vector<bool> keep = ThemesKeepingOldData(themes);
  std::set<std::string> keptDirs, keptFiles;
  for (size_t i = 0; i < themes.size(); ++i) {
    if (!keep[i]) continue;
    const RecThemeEntry& e = themes[i].Entry;
    for (const std::string& dir : {e.TextPath(), e.MenuPath(), e.ScriptPath()}) {
      keptDirs.insert(PathKey(run.Fs(), WithTrailingSlash(dir)));
    }
    keptFiles.insert(PathKey(run.Fs(), OldPromptFile(run.Paths(), e)));
  }
  const InstallationGuard guard = InstallationGuard::Of(run.Fs(), run.Paths());
  // Everything the removal takes away is announced first, each directory after its files, so
  // that a journal saves all of it with one sync rather than one or two per directory.
  std::vector<std::string> announced;
  for (size_t i = 0; i < themes.size(); ++i) {
    if (!themes[i].Converted || keep[i]) continue;
    const RecThemeEntry& e = themes[i].Entry;
    for (const std::string& dir : {e.TextPath(), e.MenuPath(), e.ScriptPath()}) {
      const std::string directory = WithTrailingSlash(dir);
      if (keptDirs.count(PathKey(run.Fs(), directory)) != 0 || !RemovesOldDirectory(run.Fs(), directory, guard)) continue;
      for (std::string& file : DirFiles(run.Fs(), directory, "")) announced.push_back(std::move(file));
      announced.push_back(directory);
    }
    const std::string prompts = OldPromptFile(run.Paths(), e);
    if (keptFiles.count(PathKey(run.Fs(), prompts)) == 0 && !guard.IsInsideThemes(prompts)) announced.push_back(prompts);
  }
  PreserveFiles(run.Fs(), announced, false);
  std::set<std::string> removed;
  for (size_t i = 0; i < themes.size(); ++i) {
    if (!themes[i].Converted || keep[i]) continue;
    const RecThemeEntry& e = themes[i].Entry;
    for (const std::string& dir : {e.TextPath(), e.MenuPath(), e.ScriptPath()}) {
      if (keptDirs.count(PathKey(run.Fs(), WithTrailingSlash(dir))) == 0) RemoveOldDirectory(run.Fs(), run.Out(), dir, guard, removed);
    }
    const std::string prompts = OldPromptFile(run.Paths(), e);
    if (keptFiles.count(PathKey(run.Fs(), prompts)) == 0 && !guard.IsInsideThemes(prompts)) (void)EraseFile(run.Fs(), prompts);
  }
}

}  // namespace

bool CopyThemeDirectory(const RunContext& run, const std::string& source,
                        const std::string& destination) {
  const std::string& root = run.Paths().RootPath();
  if (!IsDirectory(run.Fs(), source) || !IsDirectory(run.Fs(), destination)) {
    run.Out().PrintLine("Directory does not exist: " + source + " > " + destination);
    return false;
  }
  const std::string from = WithTrailingSlash(source);
  const std::string to = WithTrailingSlash(destination);
  if (SameEntry(run.System(), from, to)) return true;  // the files are already there
  std::vector<DirEntry> entries;
  if (run.System().ListDir(from, &entries) != 0) {
    run.Out().PrintLine("Cannot copy " + from);
    return false;
  }
  const InstallationGuard guard = TreesGuard(run.System(), run.Paths());
  DirectoryVerdicts verdicts;
  for (const DirEntry& entry : entries) {
    if (!IsCopyCandidate(run.System(), from, entry) || IsOwnFileInRoot(run.System(), root, from, entry)) continue;
    const bool toRoot = IsSiblingProgramFile(entry.Name) && !root.empty();
    const std::string target = ShortCat({toRoot ? root : to, entry.Name});
    if (!CopyOneFile(run.Fs(), run.Out(), ShortCat({from, entry.Name}), target, true, guard, &verdicts)) {
      run.Out().PrintLine("Cannot copy " + from + entry.Name);
      return false;
    }
  }
  return true;
}

void RemoveOldThemeDirectory(const RunContext& run, const std::string& path) {
  std::set<std::string> removed;
  RemoveOldDirectory(run.Fs(), run.Out(), path, InstallationGuard::Of(run.Fs(), run.Paths()), removed);
}

bool IsSafeThemeName(const std::string& name) {
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
  const std::string lower = LowerText(name);
  return lower != "." && lower != "..";
}

ProgramEnd MigrateThemes(const RunContext& run) {
  const std::string& root = run.Paths().RootPath();
  const std::string& data = run.Paths().DataPath();
  run.Out().PrintLine("- Converting theme data (" + root + ":" + data + ")");
  run.Out().PrintLine();
  if (!MakeDirPath(run.Fs(), ShortCat({root, "themes"})).ok()) {
    // Without the themes tree no theme can be moved: the step must run again once it can.
    run.Out().PrintLine("Cannot create themes directory");
    return 1;
  }
  FileHandle file(run.Fs(), ShortCat({data, "theme.dat"}));
  if (!OpenRetry(file, theme_entry_576::kSize, SharedReadWrite).ok()) {
    run.Out().PrintLine("Cannot open themes");
    return std::nullopt;
  }
  std::vector<ThemeOutcome> themes;
  if (!ConvertAllThemes(run, file, themes)) return 1;
  run.Out().PrintLine("   - Updating/removing old theme data");
  // theme.dat goes with the old theme data: it is saved in the same batch.
  PreserveFiles(run.Fs(), {file.Name}, false);
  RemoveOldThemeData(run, themes);
  (void)CloseFile(file);
  (void)EraseFile(run.Fs(), file.Name);
  run.Out().PrintLine();
  (void)UpdateConfigA43(run.Fs(), run.Out());
  return std::nullopt;
}

}  // namespace tarpon
