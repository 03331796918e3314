// The plans of the theme steps: the theme definitions conversion, and the theme migration,
// which copies every theme into RootPath + "themes/" + its lower-cased name and then removes the
// old directories and prompt files of the themes it converted completely.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "preflight/plans.h"
#include "convert/config_layout.h"
#include "convert/message_bases.h"
#include "files/file_io.h"
#include "platform/platform.h"
#include "support/record.h"
#include "support/strings.h"
#include "theme/migration.h"
#include "theme/path_guard.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

// Room for one theme.ini: a few hundred bytes of keys, rounded to a block.
constexpr int64_t kThemeIniBytes = 4096;

// What the migration will find for one theme record with a name.
struct ThemeFacts {
  int64_t Record = 0;  // 1-based
  std::string Name;
  std::vector<std::string> Directories;  // text, menus, scripts, resolved
  std::string PromptFile;
  std::string ThemeDir;
  bool Kept = false;  // the migration keeps its old directories and prompt file
};

// The themes, from theme.dat as it is now: the 768-byte layout when the definitions step runs
// first in the same run, else the 576-byte one. Both hold the names and paths at the same places.
std::vector<ThemeFacts> ReadThemes(CheckContext& context, const std::string& path, uint32_t recordSize) {
  namespace t = theme_entry_576;
  static_assert(theme_entry_768::FileName.Offset == t::FileName.Offset);
  static_assert(theme_entry_768::ScriptPath.Offset == t::ScriptPath.Offset);
  std::vector<ThemeFacts> themes;
  ForEachRecord(context, path, recordSize, [&](const uint8_t* rec, int64_t index) {
    ThemeFacts theme;
    theme.Record = index + 1;
    theme.Name = GetString(rec, t::FileName);
    if (theme.Name.empty()) return;
    for (Field f : {t::TextPath, t::MenuPath, t::ScriptPath}) {
      theme.Directories.push_back(context.Resolve(GetString(rec, f)));
    }
    theme.PromptFile = context.DataFile(theme.Name + ".txt");
    theme.ThemeDir = ShortCat({context.Root(), "themes", "/", LowerText(theme.Name), "/"});
    themes.push_back(theme);
  });
  return themes;
}

std::string ThemeLabel(const ThemeFacts& theme) {
  return "theme \"" + theme.Name + "\" (record " + IntToText(theme.Record) + ")";
}

// The plain files of an old directory: their bytes, and the blocks their copies take.
struct DirectoryFacts {
  int64_t Bytes = 0;
  int64_t Blocks = 0;
  bool HasSubdirectories = false;
  std::string Unreadable;  // the first file that cannot be read
};

DirectoryFacts ExamineDirectory(CheckContext& context, const std::string& dir) {
  DirectoryFacts result;
  std::vector<DirEntry> entries;
  if (context.System().ListDir(dir, &entries) != 0) return result;
  for (const DirEntry& entry : entries) {
    const std::string path = ShortCat({WithTrailingSlash(dir), entry.Name});
    if (entry.IsDirectory) {
      result.HasSubdirectories = true;
      continue;
    }
    const FileFacts facts = context.Facts(path);
    if (entry.IsFile) {
      result.Bytes += facts.Size;
      result.Blocks += BlockBytes(facts.Size);
    }
    if (result.Unreadable.empty() && (!entry.IsFile || !facts.Readable)) result.Unreadable = path;
  }
  return result;
}

// Checks what the copy of one theme needs. Returns the bytes the copy takes on disk.
int64_t CheckThemeCopy(CheckContext& context, ThemeFacts& theme, std::set<std::string>& withSubdirectories,
                       CheckedFile& oldDirs) {
  std::string failure;
  int64_t bytes = kThemeIniBytes;
  for (const std::string& dir : theme.Directories) {
    ++oldDirs.Files;
    if (!IsDirectory(context.Fs(), dir)) {
      if (failure.empty()) failure = "the directory " + dir + " does not exist";
      continue;
    }
    ++oldDirs.Present;
    context.RequireDirectoryAccess(dir);
    const DirectoryFacts facts = ExamineDirectory(context, dir);
    bytes += facts.Blocks;
    oldDirs.Bytes += facts.Bytes;
    if (facts.HasSubdirectories) withSubdirectories.insert(PathKey(context.Fs(), WithTrailingSlash(dir)));
    if (failure.empty() && !facts.Unreadable.empty()) failure = facts.Unreadable + " cannot be read";
  }
  const FileFacts prompts = context.Facts(theme.PromptFile);
  if (!prompts.Exists || prompts.IsDirectory || !prompts.Readable) {
    if (failure.empty()) failure = "its prompt file " + theme.PromptFile + " cannot be read";
  }
  bytes += 2 * BlockBytes(prompts.Size);  // prompts.bak whole, prompts.txt at most as large
  if (!failure.empty()) {
    theme.Kept = true;
    context.Problem("theme-kept", theme.ThemeDir,
                    ThemeLabel(theme) + ": " + failure +
                        ": a run reports \"Error copying files\" and keeps the theme's old directories");
  }
  return bytes;
}

// A theme whose theme directory a later record takes over keeps its old data.
void MarkTakenOver(CheckContext& context, std::vector<ThemeFacts>& themes) {
  std::map<std::string, const ThemeFacts*> later;
  for (size_t i = themes.size(); i-- > 0;) {
    ThemeFacts& theme = themes[i];
    if (theme.ThemeDir.empty()) continue;
    if (auto it = later.find(theme.ThemeDir); it != later.end()) {
      theme.Kept = true;
      context.Problem("theme-kept", theme.ThemeDir,
                      ThemeLabel(theme) + " and " + ThemeLabel(*it->second) + " share the theme directory " +
                          theme.ThemeDir + ": the later record replaces the copies of the earlier, and the " +
                          "earlier one's old directories are kept");
    }
    later[theme.ThemeDir] = &theme;
  }
}

// The directories of the message bases as the migration reads them: mbases.dat is still in
// the legacy layout on disk when the record step of the same run converts it.
std::vector<std::string> MessageBaseDirectories(CheckContext& context) {
  const std::string path = context.DataFile("mbases.dat");
  const bool legacy = context.Facts(path).Predicted;
  const uint32_t size = legacy ? legacy_message_area::kSize : message_area_112::kSize;
  const Field field = legacy ? legacy_message_area::Path : message_area_112::Path;
  std::vector<std::string> directories;
  ForEachRecord(context, path, size, [&](const uint8_t* rec, int64_t) {
    directories.push_back(context.Resolve(GetString(rec, field)));
  });
  return directories;
}

// The old directories of the themes the migration removes, and why some of them stay.
void CheckRemovals(CheckContext& context, const std::vector<ThemeFacts>& themes,
                   const std::set<std::string>& withSubdirectories) {
  std::set<std::string> keptDirs, removed;
  for (const ThemeFacts& theme : themes) {
    if (!theme.Kept) continue;
    for (const std::string& dir : theme.Directories) keptDirs.insert(PathKey(context.Fs(), WithTrailingSlash(dir)));
  }
  const std::string root = context.Root();
  const InstallationGuard guard(context.System(), root, context.Data(), ShortCat({root, "themes"}), MessageBaseDirectories(context));
  for (const ThemeFacts& theme : themes) {
    if (theme.Kept) continue;
    for (const std::string& dir : theme.Directories) {
      const std::string key = PathKey(context.Fs(), WithTrailingSlash(dir));
      if (keptDirs.count(key) != 0) continue;
      if (guard.IsProtected(WithTrailingSlash(dir))) {
        context.Problem("theme-kept", dir,
                        "the old directory " + dir + " of " + ThemeLabel(theme) +
                            " is part of the installation: a run copies its files into the theme and keeps it");
      } else if (!guard.IsInsideInstallation(WithTrailingSlash(dir))) {
        context.Problem("theme-kept", dir,
                        "the old directory " + dir + " of " + ThemeLabel(theme) +
                            " lies outside the installation: a run copies its files into the theme and keeps it");
      } else if (withSubdirectories.count(key) != 0) {
        context.Problem("theme-kept", dir,
                        "the old directory " + dir + " of " + ThemeLabel(theme) +
                            " holds subdirectories: a run erases its files but keeps the directory");
      } else if (!removed.insert(key).second) {
        context.Note(dir + " is the old directory of several themes: a run removes it once and then reports "
                           "\"Unable to remove\" for it");
      }
    }
  }
}

// Why the migration could not create the themes directory (with every missing directory above
// it), or "" when it can or the directory exists. The migration then ends the run with exit code 1.
std::string ThemesDirectoryFault(Files& files, const std::string& themes) {
  struct stat st;
  if (IsDirectory(files, themes)) return "";
  if (files.System().LinkStat(themes, &st) == 0) return themes + " is in the way: it is not a directory";
  std::string dir = themes;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (size_t slash = dir.find_last_of('/'); slash != std::string::npos; slash = dir.find_last_of('/')) {
    dir.erase(slash == 0 ? 1 : slash);
    if (IsDirectory(files, dir)) {
      if (files.System().Access(dir, W_OK | X_OK) != 0) return "no directory can be created in " + dir;
      return "";
    }
    if (files.System().LinkStat(dir, &st) == 0) return dir + " is in the way: it is not a directory";
    if (dir == "/") break;
  }
  return "the directory above " + themes + " cannot be found";
}

void CheckThemesDirectory(CheckContext& context, const std::string& themes) {
  if (IsDirectory(context.Fs(), themes)) {
    if (context.System().Access(themes, W_OK | X_OK) != 0) {
      context.Problem("themes", themes,
                      "no theme directory can be created in " + themes +
                          ": a run stops at the first theme with \"Unable to create directory structure\" and "
                          "exit code 1");
    }
    return;
  }
  const std::string fault = ThemesDirectoryFault(context.Fs(), themes);
  if (fault.empty()) return;
  context.Problem("themes", themes,
                  fault + ": a run stops at the theme step with \"Cannot create themes directory\" and exit code 1");
}

// The files the step requires (prompts.dat), which the migration reads.
void AddRequiredFiles(CheckContext& context, CheckedConversion& conversion) {
  for (const RequiredDataFile& required : context.Declared().Requires) {
    const std::string path = context.DataFile(required.Name);
    const FileFacts facts = context.Facts(path);
    conversion.Files.push_back(FileAsFound(path, FileAccess::Read, facts));
    if (!facts.Exists) {
      context.Problem("prompts", path,
                      path + " is missing: a run stops at the theme step with exit code 1; copy " + required.Name +
                          " as the upgrade instructions say");
    } else if (facts.IsDirectory || !facts.Readable) {
      context.Problem("access", path, path + " cannot be read: the theme prompts cannot be reduced");
    }
  }
}

// The files the step erases at its end (default.bak), those that are there.
void AddErasedFiles(CheckContext& context, CheckedConversion& conversion) {
  for (const std::string& name : context.Declared().Erased) {
    const std::string path = context.DataFile(name);
    const FileFacts facts = context.Facts(path);
    if (!facts.Exists) continue;
    conversion.Files.push_back(
        CheckedFile{.Name = path, .Access = FileAccess::Erase, .Files = 1, .Present = 1, .Bytes = facts.Size});
  }
}

void AddThemeFiles(CheckContext& context, CheckedConversion& conversion, std::vector<ThemeFacts>& themes,
                   CheckedFile oldDirs) {
  std::set<std::string> withSubdirectories;
  CheckedFile prompts{
      .Name = "the prompt file of each theme (.txt, in the data directory)", .Access = FileAccess::Read, .Files = 0};
  CheckedFile tree{.Name = "the directory of each theme in " + context.Root() + "themes/",
                   .Access = FileAccess::Write,
                   .Files = 0,
                   .Predicted = true,
                   .Directories = true};
  for (ThemeFacts& theme : themes) {
    ++prompts.Files;
    const FileFacts facts = context.Facts(theme.PromptFile);
    if (facts.Exists) {
      ++prompts.Present;
      prompts.Bytes += facts.Size;
    }
    if (!IsSafeThemeName(theme.Name)) {
      theme.Kept = true;
      theme.ThemeDir.clear();
      context.Problem("theme-name", theme.Name,
                      ThemeLabel(theme) + " is not a single safe directory name: a run skips the theme and " +
                          "keeps its old directories and prompt file");
      continue;
    }
    const int64_t bytes = CheckThemeCopy(context, theme, withSubdirectories, oldDirs);
    ++tree.Files;
    ++tree.ToWrite;
    if (IsDirectory(context.Fs(), theme.ThemeDir)) ++tree.Present;
    tree.Bytes += bytes;
    context.Use(theme.ThemeDir + "theme.ini", bytes);
  }
  MarkTakenOver(context, themes);
  CheckRemovals(context, themes, withSubdirectories);
  for (const CheckedFile& f : {oldDirs, prompts, tree}) conversion.Files.push_back(f);
}

}  // namespace

void PlanThemeDefinitions(CheckContext& context, CheckedConversion& conversion) {
  const std::string path = context.DataFile("theme.dat");
  const CheckedFile old = context.RecordFile(conversion, path, FileAccess::Read, theme_entry_768::kSize, "a run would drop them");
  if (old.Present == 0) {
    context.Problem("missing", path,
                    path + " does not exist: a run ends at step " + IntToText(context.Step()) +
                        " (\"Unable to open theme.dat\") and converts nothing after it");
    return;
  }
  const int64_t oldBytes = old.Bytes;
  const int64_t bytes = old.Records * theme_entry_576::kSize;
  const std::string fresh = context.DataFile("theme.new");
  context.NewFile(conversion, fresh, bytes, theme_entry_576::kSize);
  context.Use(fresh, bytes);
  context.ReleaseAtStepEnd(path, oldBytes);
  context.Predict(path, bytes);
}

void PlanThemeMigration(CheckContext& context, CheckedConversion& conversion) {
  AddRequiredFiles(context, conversion);
  const std::string path = context.DataFile("theme.dat");
  const bool convertedThisRun = context.Facts(path).Predicted;
  const CheckedFile list = context.RecordFile(conversion, path, FileAccess::Read, theme_entry_576::kSize,
                                         "the theme migration stops the run with exit code 1 at it");
  const std::string root = context.Root();
  CheckThemesDirectory(context, ShortCat({root, "themes"}));
  if (list.Present == 0) {
    context.Problem("missing", path,
                    path + " does not exist: the theme migration does nothing (\"Cannot open themes\")");
  } else {
    const uint32_t size = convertedThisRun ? theme_entry_768::kSize : theme_entry_576::kSize;
    std::vector<ThemeFacts> themes = ReadThemes(context, path, size);
    CheckedFile oldDirs{.Name = "the text, menu and script directories of each theme",
                        .Access = FileAccess::Read,
                        .Files = 0,
                        .Directories = true};
    AddThemeFiles(context, conversion, themes, oldDirs);
  }
  AddErasedFiles(context, conversion);
  CheckedConversion config;
  PlanOf(Conversion::ConfigA39)(context, config);  // the migration ends with the same rewrite
  for (const CheckedFile& f : config.Files) conversion.Files.push_back(f);
}

}  // namespace tarpon
