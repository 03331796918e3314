// Prompt files ("prompts.dat", a theme's "prompts.txt"): text lines (theme/text_file.h). The
// key of a line is its first three characters (the whole line when shorter). A key that,
// blanks removed at both ends, reads as an integer from 1 to 554 makes the line prompt number
// N; the key "000" exactly makes it prompt 0; every other line is ignored. The prompt's entry
// is the whole line, key included, without its line end; of several lines with one number the
// last counts.
#ifndef TARPON_THEME_PROMPTS_H_
#define TARPON_THEME_PROMPTS_H_

#include <array>
#include <string>
#include <string_view>

#include "files/files.h"

namespace tarpon {

constexpr int kPromptCount = 555;  // prompt numbers 0 to 554

// The prompts of one file, indexed by number; an entry is empty when the file has no line
// for that number.
using RecPromptData = std::array<std::string, kPromptCount>;

// The prompt number of a line, or -1 when the line is not a prompt.
int PromptNumber(std::string_view line);
// Stores the line in table when it is a prompt (replacing an earlier line of that number).
void AddPromptLine(RecPromptData& table, std::string_view line);

// Clears table, then fills it from the file. True when the file could be opened and was read
// to its end.
bool LoadPromptFile(Files& files, const std::string& fileName, RecPromptData& table);

// Reduces themeFile to the prompts in which it differs from defaultFile. The complete file is
// first moved to its name with the last extension replaced by ".bak" (an existing backup is
// replaced); then themeFile is written anew with, for every number from 0 to 554 in ascending
// order whose theme line is not identical to the default line, the theme line (an empty line
// where the theme lacks a prompt the default set has). Nothing changes when either file
// cannot be read or the backup move fails. Prints nothing.
void ConvertThemePrompts(Files& files, const std::string& defaultFile, const std::string& themeFile);

}  // namespace tarpon

#endif  // TARPON_THEME_PROMPTS_H_
