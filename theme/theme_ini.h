// theme.ini: a theme's settings as text, 238 lines each ended by a line feed: the sections
// [Info], [Flags], [Fallback], [Input], [Colors], [Box1] to [Box4] and five percentage-bar
// sections. Key lines are a tab, the key, alignment tabs, "=", a blank and the value. Numbers
// are unsigned decimal, Booleans "false" / "true", text as stored.
#ifndef TARPON_THEME_THEME_INI_H_
#define TARPON_THEME_THEME_INI_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "files/files.h"
#include "files/io_status.h"
#include "theme/theme_layout.h"

namespace tarpon {

// Appends the 18 lines of section [Box<boxNumber>] to out.
void WriteBoxSection(std::string& out, int boxNumber, const RecBoxStyle& box);
// Appends the 14 lines of a percentage-bar section to out.
void WriteBarSection(std::string& out, std::string_view sectionName, std::string_view comment,
                     const RecPercentBar& bar);
// The whole text of theme.ini for the record.
std::string ThemeIniText(const RecThemeEntry& entry);

// Creates (or truncates) fileName and writes the record's theme.ini into it. Returns the failed
// creation (nothing is written then), else the first failure of the writes and the close.
IoStatus WriteThemeIni(Files& files, const std::string& fileName, const RecThemeEntry& entry);

}  // namespace tarpon

#endif  // TARPON_THEME_THEME_INI_H_
