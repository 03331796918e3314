// The prompt reader and the reduction of a theme's prompts to those that differ from the
// default set. The first two bytes choose where the input splits into the default file and
// the theme's file.
#include "fuzz/fuzz_support.h"
#include "theme/prompts.h"
#include "theme/text_file.h"

using namespace tarpon;

namespace {

std::vector<std::string> Lines(std::string_view text, size_t chunk) {
  std::vector<std::string> lines;
  TextLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (size_t at = 0; at < text.size(); at += chunk) splitter.Feed(text.substr(at, chunk));
  splitter.Finish();
  return lines;
}

// Fed in pieces of any size, the splitter cuts the same lines.
void CheckSplitter(std::string_view text) {
  const std::vector<std::string> whole = Lines(text, text.size() + 1);
  for (size_t chunk : {1, 2, 3, 7}) {
    fuzz::Check(Lines(text, chunk) == whole, "the line splitter depends on the chunk size");
  }
}

RecPromptData Table(const std::string& path) {
  RecPromptData table;
  (void)LoadPromptFile(fuzz::ScratchFiles(), path, table);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all = fuzz::TextFrom(data, size, 0);
  const size_t split = size >= 2 ? (data[0] | data[1] << 8) % (size - 1) + 2 : size;
  const std::string_view defaults = fuzz::TextFrom(data, split, 2);
  const std::string_view theme = fuzz::TextFrom(data, size, split);
  CheckSplitter(all.substr(0, 4096));  // byte-wise feeding of a whole prompt set costs too much

  fuzz::ClearScratchDir();
  const std::string defaultFile = fuzz::ScratchDir() + "prompts.dat";
  const std::string themeFile = fuzz::ScratchDir() + "theme.txt";
  fuzz::WriteFileOrDie(defaultFile, defaults);
  fuzz::WriteFileOrDie(themeFile, theme);
  const RecPromptData defaultTable = Table(defaultFile);
  const RecPromptData themeTable = Table(themeFile);

  ConvertThemePrompts(fuzz::ScratchFiles(), defaultFile, themeFile);
  fuzz::Check(fuzz::ReadFileOrEmpty(fuzz::ScratchDir() + "theme.bak") == theme,
              "the backup is not the theme's complete file");
  const RecPromptData reduced = Table(themeFile);
  for (int n = 0; n < kPromptCount; ++n) {
    const std::string& expected = themeTable[n] != defaultTable[n] ? themeTable[n] : std::string();
    fuzz::Check(reduced[n] == expected, "the reduced file does not hold the theme's own prompts");
  }
  return 0;
}
