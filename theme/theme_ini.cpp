/*
 * Turns one 1.12 theme record into the text of theme.ini. ThemeIniText appends the sections to a
 * single string in file order, so each helper only adds to the end and none looks back. The early
 * sections are written line by line from the raw record, while boxes and bars are first decoded
 * into structs and then printed through tables of key lines. WriteThemeIni puts the finished text
 * into a file and reports the outcome.
 */
#include "theme/theme_ini.h"

#include "support/strings.h"
#include "theme/text_file.h"

namespace tarpon {
namespace {

namespace E = theme_entry_576;

// Without a text this appends just the line feed, which is how the blank lines between blocks are
// made.
void Line(std::string& out, std::string_view text = {}) {
  out.append(text);
  out.push_back('\n');
}

// The uint32_t parameter widens the record's bytes, so a byte of 32 is written as the digits "32"
// and not as a blank character.
void Number(std::string& out, std::string_view prefix, uint32_t value) {
  out.append(prefix);
  out.append(IntToText(value));
  out.push_back('\n');
}

void Boolean(std::string& out, std::string_view prefix, bool value) {
  out.append(prefix);
  out.append(value ? "true" : "false");
  out.push_back('\n');
}

// Only Name comes from the record. The other keys are fixed: Author, Group and Contact are left
// empty and Order is 1 for each theme.
void WriteHeaderAndInfo(std::string& out, const RecThemeEntry& entry) {
  Line(out, "; Tarpon BBS Theme Definition");
  Line(out);
  Line(out, "; These files do not have to be edited with a text editor, they can be edited");
  Line(out, "; using the Configuration's Theme Editor");
  Line(out);
  Line(out, "[Info]");
  Line(out);
  Line(out, "\t; Theme author details");
  Line(out);
  Line(out, "\tName\t= " + entry.Desc());
  Line(out, "\tAuthor\t=");
  Line(out, "\tGroup\t=");
  Line(out, "\tContact\t=");
  Line(out, "\tOrder\t= 1");
  Line(out);
}

// Each key tests one bit of the flags word, so the bits are independent: flags of 5 give ASCII
// true, ANSI false and LightBarYN true. The bit with value 8 is not shown here; WriteFallback
// writes it as Default.
void WriteFlags(std::string& out, const RecThemeEntry& entry) {
  const uint32_t flags = entry.Flags();
  Line(out, "[Flags]");
  Line(out);
  Line(out, "\t; Miscellaneous settings and flags");
  Line(out);
  Boolean(out, "\tASCII\t\t= ", (flags & E::kFlagAscii) != 0);
  Boolean(out, "\tANSI\t\t= ", (flags & E::kFlagAnsi) != 0);
  Boolean(out, "\tLightBarYN\t= ", (flags & E::kFlagLightBarYN) != 0);
  Line(out);
  // The three characters are written as their codes, so a control character or a blank in the
  // record cannot upset the text.
  Number(out, "\tFileTagChar\t= ", entry.Byte(E::FileTagChar));
  Number(out, "\tNewMsgChar\t= ", entry.Byte(E::NewMsgChar));
  Number(out, "\tNewVoteChar\t= ", entry.Byte(E::NewVoteChar));
  Line(out);
}

// Prompt, Text, Menu and Script are written without a value whatever the record holds; the
// record's path fields do not appear in the text. Default is the only key here that depends on the
// entry.
void WriteFallback(std::string& out, const RecThemeEntry& entry) {
  Line(out, "[Fallback]");
  Line(out);
  Line(out, "\t; Theme fallback associations: Specify theme directory as its named in root");
  Line(out, "\t; theme directory. Example: To fallback to theme in /tarpon/themes/mytheme");
  Line(out, "\t; specify \"mytheme\" (without quotes) as the fallback.");
  Line(out);
  Line(out, "\t; If set to a theme directory name, Tarpon will attempt to load any prompts");
  Line(out, "\t; that are not defined in this theme from another theme, before ultimately");
  Line(out, "\t; loading the default prompt if no other is found.");
  Line(out);
  Line(out, "\tPrompt = ");
  Line(out);
  Line(out, "\t; If set to a theme directory, Tarpon will attempt to look at the theme for");
  Line(out, "\t; display files and template configurations, if they are not found as part");
  Line(out, "\t; of this theme.");
  Line(out);
  Line(out, "\tText = ");
  Line(out);
  Line(out, "\t; If set to a theme directory, Tarpon will attempt to look at the theme for");
  Line(out, "\t; menu files if the menu file is not found as part of this theme.");
  Line(out);
  Line(out, "\tMenu = ");
  Line(out);
  Line(out, "\t; If set to a theme directory, Tarpon will attempt to look at the theme for");
  Line(out, "\t; script files if the script file is not found as part of this theme.");
  Line(out);
  Line(out, "\tScript = ");
  Line(out);
  Line(out, "\t; If set to true Tarpon will fallback to the configured default theme if it");
  Line(out, "\t; can't find a file in this theme or the configured fallback theme(s) above");
  Line(out);
  Boolean(out, "\tDefault = ", (entry.Flags() & E::kFlagFallbackDefault) != 0);
  Line(out);
}

void WriteInput(std::string& out, const RecThemeEntry& entry) {
  Line(out, "[Input]");
  Line(out);
  Line(out, "\t; User input settings. Characters are specified by their ASCII number and");
  Line(out, "\t; attributes are specified by DOS attribute number ( (fore + back) * 16 )");
  Line(out);
  // FillColor is written before TextColor although the record stores them the other way round;
  // reading by field keeps the two orders independent.
  Number(out, "\tFillColor\t= ", entry.Byte(E::FillColor));
  Number(out, "\tTextColor\t= ", entry.Byte(E::TextColor));
  Number(out, "\tFillChar\t= ", entry.Byte(E::FillChar));
  Number(out, "\tPassChar\t= ", entry.Byte(E::PassChar));
  Line(out);
  Line(out, "\t; Characters used to barrier input field (Set to 0 to disable one or both)");
  Line(out);
  // The record has no fields for these four keys, so they are constants; the 0 characters leave
  // both barriers disabled, as the text above them explains.
  Line(out, "\tLeftChar\t= 0");
  Line(out, "\tLeftAttr\t= 14");
  Line(out, "\tRightChar\t= 0");
  Line(out, "\tRightAttr\t= 14");
  Line(out);
}

void WriteColors(std::string& out, const RecThemeEntry& entry) {
  Line(out, "[Colors]");
  Line(out);
  Line(out, "\t; Custom theme colors T# MCI code where # is 0-9 as defined below");
  Line(out);
  // The ten colours are one field of single bytes, so n serves both as the key and as the distance
  // from the field's start: n = 3 reads Raw[475] and writes the key "3".
  for (uint32_t n = 0; n < E::Colors.Size; ++n) {
    Number(out, "\t" + IntToText(n) + " = ", entry.Raw[E::Colors.Offset + n]);
  }
  Line(out);
  // This heading introduces all four box sections and is therefore written once, here. The blank
  // line after it comes from WriteBoxSection.
  Line(out, "; Theme box style attributes");
}

// Entry n describes bar slot n, because ThemeIniText uses one index for both. If kBarCount grew
// without a new entry here, the last entries would hold null pointers, which must not be turned
// into a string_view.
struct BarSection {
  const char* Comment;
  const char* Name;
};

// In the order of the record's bars.
constexpr BarSection kBarSections[E::kBarCount] = {
    {"Bar used in voting booth results", "Bar_Voting"},
    {"Bar used in file listings", "Bar_File"},
    {"Bar used when reading a message", "Bar_Msg"},
    {"Bar used in ANSI gallery", "Bar_Gallery"},
    {"Bar used in ANSI file viewer", "Bar_Viewer"},
};

// How a key line shows its byte: as a number, or as a Boolean ("true" for any byte but 0).
enum class Shown { kNumber, kBoolean };

// One key line of a section: the text before the value, and the byte of the record it shows.
template <typename Record>
struct KeyLine {
  // Holds everything up to the value, including the tabs that align the columns, the "=" and the
  // blank.
  const char* Prefix;
  // A pointer to a uint8_t member, so a wider member such as RecPercentBar::Extra cannot be listed
  // in a table.
  uint8_t Record::*Value;
  Shown As;
};

// Appends the key lines, in their order, with their values taken from record.
template <typename Record, size_t N>
void WriteKeyLines(std::string& out, const Record& record, const KeyLine<Record> (&lines)[N]) {
  // N is deduced from the table, so a key is added or moved by editing the table alone. The
  // table's order, not the struct's, decides the order in the file.
  for (const KeyLine<Record>& line : lines) {
    const uint8_t value = record.*line.Value;
    if (line.As == Shown::kBoolean) {
      Boolean(out, line.Prefix, value != 0);
    } else {
      Number(out, line.Prefix, value);
    }
  }
}

// The keys of a [Box] section. HeaderType comes before HeaderAttr in the file, unlike in the
// record; BoxMisc is not shown.
constexpr KeyLine<RecBoxStyle> kBoxKeys[] = {
    {"\tFrame\t\t= ", &RecBoxStyle::Frame, Shown::kNumber},
    {"\tAttr1\t\t= ", &RecBoxStyle::Attr1, Shown::kNumber},
    {"\tAttr2\t\t= ", &RecBoxStyle::Attr2, Shown::kNumber},
    {"\tAttr3\t\t= ", &RecBoxStyle::Attr3, Shown::kNumber},
    {"\tAttr4\t\t= ", &RecBoxStyle::Attr4, Shown::kNumber},
    {"\tShadow\t\t= ", &RecBoxStyle::Shadow, Shown::kBoolean},
    {"\tShadowAttr\t= ", &RecBoxStyle::ShadowAttr, Shown::kNumber},
    {"\tHeaderType\t= ", &RecBoxStyle::HeaderType, Shown::kNumber},
    {"\tHeaderAttr\t= ", &RecBoxStyle::HeaderAttr, Shown::kNumber},
    {"\tOKAttr\t\t= ", &RecBoxStyle::OKAttr, Shown::kNumber},
    {"\tTextAttr\t= ", &RecBoxStyle::TextAttr, Shown::kNumber},
    {"\tBarLow\t\t= ", &RecBoxStyle::BarLow, Shown::kNumber},
    {"\tBarLowKey\t= ", &RecBoxStyle::BarLowKey, Shown::kNumber},
    {"\tBarHigh\t\t= ", &RecBoxStyle::BarHigh, Shown::kNumber},
    {"\tBarHighKey\t= ", &RecBoxStyle::BarHighKey, Shown::kNumber},
};

// The keys of a percentage-bar section; Extra is carried in the record but not shown.
constexpr KeyLine<RecPercentBar> kBarKeys[] = {
    {"\tActive\t\t= ", &RecPercentBar::Active, Shown::kBoolean},
    {"\tFormat\t\t= ", &RecPercentBar::Format, Shown::kNumber},
    {"\tSize\t\t= ", &RecPercentBar::Size, Shown::kNumber},
    {"\tX\t\t= ", &RecPercentBar::X, Shown::kNumber},
    {"\tY\t\t= ", &RecPercentBar::Y, Shown::kNumber},
    {"\tLowAttr\t\t= ", &RecPercentBar::LowAttr, Shown::kNumber},
    {"\tLowChar\t\t= ", &RecPercentBar::LowChar, Shown::kNumber},
    {"\tHighAttr\t= ", &RecPercentBar::HighAttr, Shown::kNumber},
    {"\tHighChar\t= ", &RecPercentBar::HighChar, Shown::kNumber},
};

}  // namespace

// boxNumber is the number shown in the heading and counts from 1. Three lines of blank, heading
// and blank precede the 15 keys, giving 18 lines.
void WriteBoxSection(std::string& out, int boxNumber, const RecBoxStyle& box) {
  Line(out);
  Line(out, "[Box" + IntToText(boxNumber) + "]");
  Line(out);
  WriteKeyLines(out, box, kBoxKeys);
}

void WriteBarSection(std::string& out, std::string_view sectionName, std::string_view comment,
                     const RecPercentBar& bar) {
  Line(out);
  // The string is built with append because a literal and a string_view cannot be joined with +
  // here.
  Line(out, std::string("; ").append(comment));
  Line(out);
  Line(out, std::string("[").append(sectionName).append("]"));
  Line(out);
  WriteKeyLines(out, bar, kBarKeys);
}

// The order of these calls is the order of the sections in the file.
std::string ThemeIniText(const RecThemeEntry& entry) {
  std::string out;
  // Reserving saves repeated reallocation while the many short lines are appended; a longer text
  // would still fit, since the string grows as needed.
  out.reserve(kTextBufferSize);
  WriteHeaderAndInfo(out, entry);
  WriteFlags(out, entry);
  WriteFallback(out, entry);
  WriteInput(out, entry);
  WriteColors(out, entry);
  for (uint32_t box = 0; box < E::kBoxCount; ++box) {
    // Boxes count from 0 in the record and from 1 in the file, so box 0 becomes [Box1] and box 3
    // becomes [Box4].
    WriteBoxSection(out, static_cast<int>(box + 1), BoxStyleOf(entry, box));
  }
  Line(out);
  Line(out, "; Percentage bar definitions: These are being depreciated and will");
  Line(out, "; eventually be moved into templates for each specific function");
  for (uint32_t bar = 0; bar < E::kBarCount; ++bar) {
    WriteBarSection(out, kBarSections[bar].Name, kBarSections[bar].Comment, PercentBarOf(entry, bar));
  }
  return out;
}

// The file is created before the text is built, so a failed creation returns at once.
IoStatus WriteThemeIni(Files& files, const std::string& fileName, const RecThemeEntry& entry) {
  TextFileWriter writer(files);
  if (IoStatus created = writer.Create(fileName); !created.ok()) return created;
  writer.Write(ThemeIniText(entry));
  // The result of Write is not looked at above because Close also returns the first failure of the
  // writes; dropping its result would hide a disk that filled up.
  return writer.Close();
}

}  // namespace tarpon
