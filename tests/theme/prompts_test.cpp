/*
 * Checks the path from raw prompt text to a reduced theme file. The tests go up in layers: the
 * number at the start of a line, the splitting of chunks into lines, the loading of a file into a
 * table indexed by prompt number, and finally the conversion, which compares a theme with the
 * defaults and rewrites the theme file. File tests work on real files in a temporary directory and
 * compare exact bytes, so line ends and trailing spaces matter.
 */
#include "theme/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/fixtures.h"
#include "theme/text_file.h"

namespace tarpon {
namespace {

using testing::FileExists;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// The number is read from the first three characters: "554last" gives 554, while "1 2 text" fails
// on its inner space. Zero counts only when written as "000", so "0" and " 00text" give -1.
TEST(PromptKeyTest, KeyTable) {
  struct Case {
    const char* Line;
    int Number;
  } cases[] = {
      {" 12 text", 12}, {"12 text", 12}, {"012text", 12}, {"12a text", -1}, {"1 2 text", -1},
      {"0", -1},        {"0  text", -1}, {" 00text", -1}, {"000 zero", 0},  {"000", 0},
      {"555 text", -1}, {"999", -1},     {"-12 text", -1}, {"7", 7},        {"001", 1},
      {"554last", 554}, {"", -1},        {"; comment", -1}, {"  1", 1},     {"abc", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PromptNumber(c.Line), c.Number) << "'" << c.Line << "'";
  // Valid numbers run from 0 to 554, hence 555 entries and the rejection of "555 text" above.
  EXPECT_EQ(RecPromptData{}.size(), 555u);
}

std::vector<std::string> SplitAll(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  // Copies each view into a string, so the result doesn't depend on how long the splitter's buffer
  // lives.
  TextLineSplitter s([&lines](std::string_view l) { lines.emplace_back(l); });
  for (const std::string& c : chunks) s.Feed(c);
  // Delivers a last line that has no line end, such as "d" in "a\nb\rc\r\nd".
  s.Finish();
  return lines;
}

TEST(TextLineSplitterTest, LineEnds) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitAll({"a\nb\rc\r\nd"}), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitAll({"a\r", "\nb\n"}), (V{"a", "b"}));   // CR LF split between chunks
  EXPECT_EQ(SplitAll({"a\n\nb\r\rc\n"}), (V{"a", "", "b", "", "c"}));
  EXPECT_EQ(SplitAll({"\n\r\n"}), (V{"", ""}));
  EXPECT_EQ(SplitAll({""}), V{});
}

TEST(LoadPromptFileTest, ReadsPromptsAndTheLastDuplicateWins) {
  TempDir dir;
  WriteFileBytes(dir / "p.txt", "; header\r\n001 first\r\n002 two\r000 zero\n001 again\n554 end");
  RecPromptData table;
  // Loading must also empty entries that the file doesn't mention.
  table[3] = "stale";
  ASSERT_TRUE(LoadPromptFile(testing::TestFiles(), dir / "p.txt", table));
  EXPECT_EQ(table[0], "000 zero");
  EXPECT_EQ(table[1], "001 again");
  EXPECT_EQ(table[2], "002 two");
  EXPECT_EQ(table[3], "");
  EXPECT_EQ(table[554], "554 end");
}

TEST(LoadPromptFileTest, MissingFileClearsTheTable) {
  TempDir dir;
  RecPromptData table;
  table[5] = "stale";
  EXPECT_FALSE(LoadPromptFile(testing::TestFiles(), dir / "none.txt", table));
  EXPECT_EQ(table[5], "");
}

TEST(LoadPromptFileTest, LinesAcrossTheReadBuffer) {
  TempDir dir;
  std::string text;
  for (int n = 1; n <= 554; ++n) {
    std::string number = std::to_string(n);
    text += std::string(3 - number.size(), '0') + number + " " + std::string(40, 'x') + "\r\n";
  }
  // Guards the test itself: 554 lines of 46 bytes make 25484, which must span more than two
  // buffers for lines to cross a boundary.
  ASSERT_GT(text.size(), 2 * kTextBufferSize);
  WriteFileBytes(dir / "p.txt", text);
  RecPromptData table;
  ASSERT_TRUE(LoadPromptFile(testing::TestFiles(), dir / "p.txt", table));
  // 3 digits, a space and 40 letters make 44; a kept CR or bytes lost at a boundary would change
  // the size.
  for (int n = 1; n <= 554; ++n) ASSERT_EQ(table[n].size(), 44u) << n;
}

class ConvertThemePromptsTest : public ::testing::Test {
 protected:
  void Run(const std::string& defaults, const std::string& theme) {
    WriteFileBytes(dir_ / "prompts.dat", defaults);
    WriteFileBytes(dir_ / "theme/prompts.txt", theme);
    ConvertThemePrompts(testing::TestFiles(), dir_ / "prompts.dat", dir_ / "theme/prompts.txt");
  }
  std::string Reduced() { return ReadFileBytes(dir_ / "theme/prompts.txt"); }
  std::string Backup() { return ReadFileBytes(dir_ / "theme/prompts.bak"); }

  TempDir dir_;
};

TEST_F(ConvertThemePromptsTest, KeepsDifferingLinesInOrderWithEmptyLinesForMissingOnes) {
  const std::string theme = "; my theme\r\n003 Mine\r\n001 Same\r\n000 Zero!\r\n004 four \r\n";
  Run("000 Zero\n001 Same\n002 Two\n003 Three\n004 four\n005 five\n", theme);
  // 001 matches and vanishes without a trace, 002 and 005 are missing from the theme and leave
  // empty lines, and 004 stays because of its trailing space.
  EXPECT_EQ(Reduced(), "000 Zero!\n\n003 Mine\n004 four \n\n");
  EXPECT_EQ(Backup(), theme);
}

TEST_F(ConvertThemePromptsTest, LetterCaseCounts) {
  Run("010 Hello\n", "010 hello\n");
  EXPECT_EQ(Reduced(), "010 hello\n");
}

TEST_F(ConvertThemePromptsTest, IdenticalThemeGivesAnEmptyFile) {
  // CR LF against LF is no difference, since lines are compared without their ends.
  Run("001 a\r\n002 b\r\n", "; other comments\n001 a\n002 b");
  EXPECT_TRUE(FileExists(dir_ / "theme/prompts.txt"));
  EXPECT_EQ(Reduced(), "");
  EXPECT_EQ(Backup(), "; other comments\n001 a\n002 b");
}

TEST_F(ConvertThemePromptsTest, ThemeWithoutPromptsGetsAnEmptyLinePerDefault) {
  Run("001 a\n007 b\n", "nothing numbered\n");
  EXPECT_EQ(Reduced(), "\n\n");
}

TEST_F(ConvertThemePromptsTest, ConvertingAgainReplacesTheBackup) {
  Run("001 a\n002 b\n003 c\n", "001 a\n002 B\n003 c\n");
  ASSERT_EQ(Reduced(), "002 B\n");
  // Called directly because Run would write the full theme again. 001 and 003 were dropped as
  // identical the first time, so they now count as missing and become empty lines.
  ConvertThemePrompts(testing::TestFiles(), dir_ / "prompts.dat", dir_ / "theme/prompts.txt");
  EXPECT_EQ(Backup(), "002 B\n");
  EXPECT_EQ(Reduced(), "\n002 B\n\n");
}

TEST_F(ConvertThemePromptsTest, MissingDefaultsChangeNothing) {
  WriteFileBytes(dir_ / "theme/prompts.txt", "001 a\n");
  ConvertThemePrompts(testing::TestFiles(), dir_ / "prompts.dat", dir_ / "theme/prompts.txt");
  EXPECT_EQ(Reduced(), "001 a\n");
  EXPECT_FALSE(FileExists(dir_ / "theme/prompts.bak"));
}

TEST_F(ConvertThemePromptsTest, MissingThemeFileChangesNothing) {
  WriteFileBytes(dir_ / "prompts.dat", "001 a\n");
  // An existing backup must survive when there is no theme to convert.
  WriteFileBytes(dir_ / "theme/prompts.bak", "old backup");
  ConvertThemePrompts(testing::TestFiles(), dir_ / "prompts.dat", dir_ / "theme/prompts.txt");
  EXPECT_FALSE(FileExists(dir_ / "theme/prompts.txt"));
  EXPECT_EQ(Backup(), "old backup");
}

TEST_F(ConvertThemePromptsTest, BackupNameDropsOnlyTheLastExtension) {
  WriteFileBytes(dir_ / "prompts.dat", "001 a\n");
  WriteFileBytes(dir_ / "my.theme.txt", "001 b\n");
  ConvertThemePrompts(testing::TestFiles(), dir_ / "prompts.dat", dir_ / "my.theme.txt");
  EXPECT_EQ(ReadFileBytes(dir_ / "my.theme.bak"), "001 b\n");
  EXPECT_EQ(ReadFileBytes(dir_ / "my.theme.txt"), "001 b\n");
}

}  // namespace
}  // namespace tarpon
