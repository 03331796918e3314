// The verifier's themes: theme.dat while the themes live in it, the themes tree from 1.12 A44 on,
// where every theme directory holds its text, menu and script directories, its prompt file and
// a theme.ini with every section and key of the writer's form.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "preflight/verify.h"
#include "convert/config_layout.h"
#include "installation/upgrade_steps.h"
#include "files/file_io.h"
#include "platform/platform.h"
#include "support/strings.h"
#include "theme/path_guard.h"
#include "theme/text_file.h"
#include "theme/theme_ini.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

// What an INI text holds: its sections ("[Info]") and keys ("[Info] Name"), and the 1-based
// numbers of the lines that are no blank line, comment, section or key.
class IniShape {
 public:
  void Line(std::string_view line) {
    ++number_;
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] == ';') return;
    if (text.front() == '[' && text.back() == ']') {
      section_ = text;
      Names.insert(section_);
      return;
    }
    const size_t equals = text.find('=');
    const std::string key = equals == std::string::npos ? "" : Trimmed(text.substr(0, equals));
    if (key.empty() || key.find_first_of(" \t[]") != std::string::npos) {
      BadLines.push_back(number_);
      return;
    }
    Names.insert(section_ + " " + key);
  }
  std::set<std::string> Names;
  std::vector<int64_t> BadLines;

 private:
  static std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
  }
  std::string section_;
  int64_t number_ = 0;
};

// The sections and keys the writer gives every theme.ini.
const std::set<std::string>& WrittenNames() {
  static const std::set<std::string> names = [] {
    IniShape shape;
    TextLineSplitter lines([&](std::string_view line) { shape.Line(line); });
    lines.Feed(ThemeIniText(RecThemeEntry{}));
    lines.Finish();
    return shape.Names;
  }();
  return names;
}

void VerifyThemeIni(CheckContext& context, const std::string& ini) {
  if (!CheckContext::FactsOnDisk(context.System(), ini).Exists) {
    context.Problem("theme", ini, ini + " does not exist: the board finds none of the theme's settings");
    return;
  }
  IniShape shape;
  FileProblems problems(context, "theme", ini);
  if (!ReadTextLines(context.Fs(), ini, [&](std::string_view line) { shape.Line(line); })) {
    problems.Add(ini + " cannot be read");
    return;
  }
  for (int64_t line : shape.BadLines) {
    problems.Add("line " + IntToText(line) + " of " + ini + " is no section, key or comment");
  }
  for (const std::string& name : WrittenNames()) {
    if (shape.Names.count(name) == 0) problems.Add(ini + " lacks " + name);
  }
}

// One theme directory of the themes tree.
void VerifyThemeDirectory(CheckContext& context, const std::string& dir) {
  for (const char* sub : {"text", "menus", "scripts"}) {
    const std::string path = ShortCat({dir, sub, "/"});
    if (!CheckContext::FactsOnDisk(context.System(), path).IsDirectory) {
      context.Problem("theme", path, path + " does not exist: the theme has no " + sub + " directory");
    }
  }
  const std::string prompts = dir + "prompts.txt";
  const FileFacts facts = CheckContext::FactsOnDisk(context.System(), prompts);
  if (!facts.Exists || facts.IsDirectory) {
    context.Problem("theme", prompts, prompts + " does not exist: the theme has no prompt file");
  }
  VerifyThemeIni(context, dir + "theme.ini");
}

// The default theme of the configuration record, as the record of the version stores it.
std::string DefaultTheme(CheckContext& context, const std::string& version) {
  const Field field = version == LatestVersion ? config_8192::DefaultTheme : config_5282::DefaultTheme;
  std::vector<uint8_t> record(field.End(), 0);
  FileHandle file(context.Fs(), context.Resolve(kConfigFileName));
  int32_t done = 0;
  if (!OpenRetry(file, 1, kOpenRead).ok()) return "";
  const bool read = ReadRetry(file, record.data(), static_cast<int32_t>(record.size()), done).ok();
  (void)CloseFile(file);
  return read && done == static_cast<int32_t>(record.size()) ? GetString(record.data(), field) : "";
}

void VerifyThemesTree(CheckContext& context, const std::string& version, VerifiedCounts& counts) {
  const std::string themes = context.Root() + "themes/";
  std::vector<DirEntry> entries;
  if (!CheckContext::FactsOnDisk(context.System(), themes).IsDirectory || context.System().ListDir(themes, &entries) != 0) {
    context.Problem("theme", themes, "the themes directory " + themes + " does not exist or cannot be listed");
    return;
  }
  std::set<std::string> names;
  const std::string root = ResolvedPath(context.System(), context.Root());
  for (const DirEntry& entry : entries) {
    if (!entry.IsDirectory) continue;
    ++counts.Themes;
    names.insert(entry.Name);
    const std::string dir = themes + entry.Name + "/";
    // A link may lead a theme directory anywhere; the migration makes every one below the root.
    const std::string resolved = ResolvedPath(context.System(), dir);
    if (!root.empty() && !IsAncestorPath(root, resolved)) {
      context.Problem("path", dir,
                      "the theme directory " + dir + " leads out of the installation to " + resolved +
                          ": the board would show a theme the installation does not hold");
    }
    VerifyThemeDirectory(context, dir);
  }
  const std::string defaultTheme = DefaultTheme(context, version);
  if (!defaultTheme.empty() && names.count(defaultTheme) == 0) {
    const std::string config = context.Resolve(kConfigFileName);
    context.Problem("theme", config,
                    "the default theme \"" + defaultTheme + "\" of " + config + " has no directory in " + themes);
  }
}

// theme.dat before the migration: whole records; its themes are the records that name one.
void VerifyThemeRecords(CheckContext& context, const std::string& version, VerifiedCounts& counts) {
  const std::string path = context.DataFile("theme.dat");
  const uint32_t size = RecordSizeAt("theme.dat", version);
  if (!VerifyRecordSize(context, counts, path, size, false)) return;
  const Field name = size == theme_entry_768::kSize ? theme_entry_768::FileName : theme_entry_576::FileName;
  const bool whole = ReadRecordBlocks(context.Fs(), path, size, [&](const uint8_t* records, int64_t count, int64_t) {
    for (int64_t i = 0; i < count; ++i) {
      if (Get8(records + i * size, name) != 0) ++counts.Themes;
    }
  });
  if (!whole) context.Problem("records", path, path + " cannot be read to its end");
}

}  // namespace

void VerifyThemes(CheckContext& context, const std::string& version, VerifiedCounts& counts) {
  if (AtOrAfter(version, "1.12 A44")) {
    VerifyThemesTree(context, version, counts);
  } else {
    VerifyThemeRecords(context, version, counts);
  }
}

}  // namespace tarpon
