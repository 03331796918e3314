// Sample themes, the default prompt set and the group definitions.
#include <string_view>

#include "tools/sample_content.h"
#include "tools/sample_random.h"

namespace tarpon::sample {
namespace {

// Makes up the themes and group lists of a sample installation from a seed, along with the default
// prompt set that the themes vary. MakeTheme opens a random stream for the theme's index and
// passes it to ThemeFiles and then BuildThemePrompts, so an added or removed draw shifts whatever
// that theme draws later. DefaultPromptLine is the common source of prompts: DefaultPromptFile
// writes its lines out, and BuildThemePrompts alters them. The two group functions fill empty Acs
// strings from streams of their own.
constexpr uint64_t kThemeKind = 7;
// Must differ from kThemeKind: groups and themes both use stream indexes 0 and 1, which only the
// kind keeps apart.
constexpr uint64_t kGroupKind = 8;

struct NamePair {
  const char* FileName;
  const char* Desc;
};
// Indexed by theme number, so the order counts. The first name must lower-case to "default", the
// directory that MakeTheme spells out for shared scripts.
const NamePair kThemeNames[] = {
    {"Default", "Default theme"}, {"Blue", "Blue Steel"},      {"Matrix", "Green Matrix"},
    {"Amiga", "Amiga Workbench"}, {"Retro", "Retro Eighties"}, {"Neon", "Neon Nights"},
    {"Amber", "Amber Terminal"},  {"Ice", "Ice Cold"}};
const char* const kTextFiles[] = {"welcome.ans", "logoff.ans", "newuser.asc", "goodbye.asc",
                                  "bulletin.ans", "prelogon.ans"};
const char* const kMenuFiles[] = {"main.mnu", "message.mnu", "file.mnu", "door.mnu", "sysop.mnu"};
const char* const kScriptFiles[] = {"newuser.mps", "vote.mps", "oneliner.mps", "lastcall.mps"};
const char* const kPromptPhrases[] = {
    "Enter your user name",      "Password",
    "Invalid password, try again", "New user? (Y/N)",
    "Welcome back",              "You have new mail",
    "Read your mail now?",       "Select message base",
    "Select file area",          "Scanning for new messages",
    "No new messages",           "Post a message",
    "Subject",                   "To",
    "Reply to this message?",    "Download file",
    "Upload file",               "File not found",
    "Time left",                 "Goodbye, call again",
    "Press any key",             "Continue? (Y/N/NS)",
    "Searching",                 "Enter your city",
    "Enter your phone number",   "Choose a theme",
    "Chat with sysop",           "Sysop is not available",
    "Door games",                "Voting booth"};
const char* const kColors[] = {"|07", "|08", "|09", "|10", "|11", "|12", "|13", "|14", "|15"};

// Pads to the three digits that start a prompt line: 7 gives "007". The number must lie between 0
// and 999, as a fourth digit would wrap the unsigned subtraction.
std::string Key(int number) {
  std::string key = IntToText(number);
  return std::string(3 - key.size(), '0') + key;
}

// A display file: a few lines of ANSI colour codes and text.
std::string DisplayContent(SampleRandom& random, std::string_view theme, std::string_view name) {
  std::string text = "\x1b[0;1;3" + IntToText(random.Range(1, 7)) + "m" + std::string(theme) +
                     " - " + std::string(name) + "\x1b[0m\r\n";
  const int lines = random.Range(2, 8);
  for (int i = 0; i < lines; ++i) {
    text += "\x1b[" + IntToText(random.Range(30, 37)) + "m";
    // The run repeats one byte above the ASCII range, so the file is not valid UTF-8 and has to be
    // handled as raw bytes.
    text += std::string(static_cast<size_t>(random.Range(4, 60)), static_cast<char>(random.Range(0xB0, 0xDF)));
    text += "\r\n";
  }
  return text;
}

// Takes names from the front of the list, so its first two are present whenever it is used. The
// count must be at least 2; with six names, Below(5) adds 0 to 4 and gives two to six files.
std::vector<SampleThemeFile> ThemeFiles(SampleRandom& random, std::string_view theme,
                                        const char* const* names, size_t count) {
  std::vector<SampleThemeFile> files;
  const size_t wanted = 2 + random.Below(static_cast<uint32_t>(count - 1));
  for (size_t i = 0; i < wanted; ++i) {
    files.push_back({names[i], DisplayContent(random, theme, names[i])});
  }
  return files;
}

// The theme's old prompt file and the prompts in which it differs from the default set. The
// first theme carries the default set unchanged; the others change some colours, drop a few
// prompts, repeat some numbers (the last line of a number counts) and one ends its lines with
// carriage return and line feed.
void BuildThemePrompts(SampleRandom& random, uint32_t index, SampleTheme& theme) {
  const std::string end = index == 1 ? "\r\n" : "\n";
  std::string& file = theme.PromptFile;
  file = "; Prompt file of the " + theme.Desc + end + ";" + end;
  for (int n = 0; n < kPromptNumbers; ++n) {
    if (n % 100 == 0) file += "; ---- prompts " + Key(n) + " and up ----" + end;
    const std::string standard = DefaultPromptLine(n);
    // The first theme gets 100, which is past every threshold below, so each standard line is
    // written as it is and no number is drawn.
    const uint32_t roll = index == 0 ? 100 : random.Below(100);
    if (roll < 3) {
      theme.Differences[n] = "";  // dropped
      continue;
    }
    if (roll < 15) {
      // substr(4) skips the three-digit key and its blank, so the picked colour goes in front of
      // the standard one: "012 |15Subject|08: |07" becomes "012 |09|15Subject|08: |07".
      const std::string changed = Key(n) + " " + random.Pick(kColors) + standard.substr(4);
      if (changed != standard) theme.Differences[n] = changed;
      file += changed + end;
      continue;
    }
    // Rolls 15 to 17 put an outdated line before the standard one. As the last line counts, the
    // prompt still equals the default and gets no entry in Differences.
    if (roll < 18) file += Key(n) + " |12an earlier version of this prompt" + end;
    file += standard + end;
  }
}

}  // namespace

std::string DefaultPromptLine(int number) {
  const size_t phrases = std::size(kPromptPhrases);
  std::string text = kPromptPhrases[static_cast<size_t>(number) % phrases];
  // Phrases repeat after the thirtieth, so later prompts carry their number to stay distinct: 42
  // reuses phrase 12 and reads "Subject (42)".
  if (static_cast<size_t>(number) >= phrases) text += " (" + IntToText(number) + ")";
  return Key(number) + " |15" + text + "|08: |07";
}

std::string DefaultPromptFile() {
  std::string file = "; Default prompt set\n; One line per prompt: the prompt number, a blank, the text.\n\n";
  for (int n = 0; n < kPromptNumbers; ++n) {
    // The end of the last range is capped: a heading at 550 would otherwise run to 599. The
    // literal 554 has to move with kPromptNumbers.
    if (n % 50 == 0) file += "; ---- prompts " + Key(n) + " to " + Key(n + 49 > 554 ? 554 : n + 49) + " ----\n";
    file += DefaultPromptLine(n) + "\n";
  }
  return file;
}

SampleTheme MakeTheme(const SampleOptions& options, const SamplePaths& paths, uint32_t index) {
  SampleRandom random = StreamFor(options.Seed, kThemeKind, index);
  const uint32_t names = static_cast<uint32_t>(std::size(kThemeNames));
  SampleTheme t;
  t.FileName = index < names ? kThemeNames[index].FileName : "Theme" + IntToText(index);
  t.Desc = index < names ? kThemeNames[index].Desc : "Sample theme " + IntToText(index);
  const std::string dir = LowerText(t.FileName) + "/";
  t.TextPath = paths.Root + "text/" + dir;
  t.MenuPath = paths.Root + "menus/" + dir;
  t.SharesScripts = options.SharedThemeDirs && index == 1;
  t.ScriptPath = paths.Root + "scripts/" + (t.SharesScripts ? "default/" : dir);
  t.Flags = index == 0 ? 1u | 2u | 8u : static_cast<uint32_t>(random.Range(1, 15));
  t.TextFiles = ThemeFiles(random, t.FileName, kTextFiles, std::size(kTextFiles));
  t.MenuFiles = ThemeFiles(random, t.FileName, kMenuFiles, std::size(kMenuFiles));
  // A sharing theme lists no script files of its own. Skipping these draws also changes the
  // prompts that follow, so theme 1 differs in more than its script path when the option is set.
  if (!t.SharesScripts) {
    t.ScriptFiles = ThemeFiles(random, t.FileName, kScriptFiles, std::size(kScriptFiles));
  }
  BuildThemePrompts(random, index, t);
  return t;
}

std::vector<SampleGroup> MessageGroups(const SampleOptions& options) {
  SampleRandom random = StreamFor(options.Seed, kGroupKind, 0);
  std::vector<SampleGroup> groups = {
      {"Local Areas", "", 1}, {"FidoNet", "s20", 1}, {"RetroNet", "s20", 0}, {"Sysop Only", "s255", 5}};
  for (SampleGroup& g : groups) {
    if (g.Acs.empty()) g.Acs = "s" + IntToText(random.Range(0, 1) * 10);
  }
  return groups;
}

std::vector<SampleGroup> FileGroups(const SampleOptions& options) {
  SampleRandom random = StreamFor(options.Seed, kGroupKind, 1);
  std::vector<SampleGroup> groups = {{"Uploads", "s10", 1}, {"Utilities", "", 0}, {"Art & Music", "", 1}};
  for (SampleGroup& g : groups) {
    // Groups without a preset Acs draw in list order, giving s10, s20 or s30; reordering them
    // changes which group gets which value.
    if (g.Acs.empty()) g.Acs = "s" + IntToText(random.Range(1, 3) * 10);
  }
  return groups;
}

}  // namespace tarpon::sample
