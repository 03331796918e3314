/*
 * Loads prompt files into tables indexed by prompt number and cuts a theme's file down to its
 * differences. Both tables are in memory before the theme's file is touched.
 */
#include "theme/prompts.h"

#include "files/file_io.h"
#include "support/strings.h"
#include "theme/text_file.h"

namespace tarpon {

namespace {
constexpr size_t kKeyLength = 3;
}  // namespace

int PromptNumber(std::string_view line) {
  std::string_view key = line.substr(0, kKeyLength);
  int32_t n = TextToInt(key);
  if (n >= 1 && n < kPromptCount) return n;
  // A numeric 0 fails the range test above, so prompt 0 needs the literal three digits; a key of
  // "0" gives -1.
  if (key == "000") return 0;
  return -1;
}

void AddPromptLine(RecPromptData& table, std::string_view line) {
  int n = PromptNumber(line);
  if (n >= 0) table[static_cast<size_t>(n)].assign(line);
}

bool LoadPromptFile(Files& files, const std::string& fileName, RecPromptData& table) {
  for (std::string& entry : table) entry.clear();
  return ReadTextLines(files, fileName, [&table](std::string_view line) { AddPromptLine(table, line); });
}

void ConvertThemePrompts(Files& files, const std::string& defaultFile, const std::string& themeFile) {
  RecPromptData defaults;
  if (!LoadPromptFile(files, defaultFile, defaults)) return;
  RecPromptData theme;
  if (!LoadPromptFile(files, themeFile, theme)) return;
  const std::string backup = ShortCat({StripExtension(themeFile), ".bak"});
  // The move has to come before Create, which truncates the file: in the other order the backup
  // would receive an empty one.
  if (!MoveFileOver(files, themeFile, backup).ok()) return;
  TextFileWriter writer(files);
  if (!writer.Create(themeFile).ok()) return;
  for (int n = 0; n < kPromptCount; ++n) {
    if (theme[n] != defaults[n]) writer.WriteLine(theme[n]);
  }
  (void)writer.Close();
}

}  // namespace tarpon
