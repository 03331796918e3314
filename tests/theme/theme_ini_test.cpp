/*
 * Tests the text form of a converted theme record. Most tests fill a RecThemeEntry, render it with
 * ThemeIniText, split the result with Lines and check lines by index, so a line added to the
 * format moves the indexes of all lines after it. One sample record is compared in full with
 * data/expected_theme.ini, both as text and as a written file, and SampleEntry and that file must
 * change together.
 */
#include "theme/theme_ini.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testing/fixtures.h"
#include "theme/theme_definitions.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

namespace E = theme_entry_576;
namespace B = box_style_layout;
namespace P = percent_bar_layout;

// The data directory is found beside this source file through __FILE__, so a relative compile path
// works only from the directory it is relative to.
std::string FixturePath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of('/') + 1) + "data/" + name;
}

// Index i of the result is line i + 1 of the text. Text after the last line feed is reported as a
// failure and left out of the result; an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
  return lines;
}

// The record behind data/expected_theme.ini: box b holds 10*(b+1) + field offset, bar k
// holds 100 + 10*k + field offset, with the Boolean bytes chosen separately.
RecThemeEntry SampleEntry() {
  RecThemeEntry e;
  uint8_t* r = e.Raw.data();
  Put32(r, E::Flags, 1 | 4 | 256);
  PutString(r, E::FileName, "Ocean");
  PutString(r, E::Desc, "Blue Ocean");
  PutString(r, E::TextPath, "/never/written/");
  Put8(r, E::FileTagChar, 251);
  Put8(r, E::NewMsgChar, 42);
  Put8(r, E::NewVoteChar, 7);
  Put8(r, E::FillColor, 30);
  Put8(r, E::TextColor, 31);
  Put8(r, E::FillChar, 176);
  Put8(r, E::PassChar, 42);
  const uint8_t colors[10] = {7, 15, 3, 11, 1, 9, 5, 13, 14, 4};
  for (int n = 0; n < 10; ++n) r[E::Colors.Offset + n] = colors[n];
  // The 2 here and the 200 among the bars pin down how a Boolean byte other than 0 or 1 is
  // rendered.
  const uint8_t shadows[4] = {0, 1, 2, 0};
  for (uint32_t b = 0; b < 4; ++b) {
    uint8_t* box = r + E::BoxOffset(b);
    // Offset 5 of the second box holds 10 * 2 + 5 = 25, so a field read from the wrong place in
    // its box shows a wrong number. The Shadow byte is set afterwards because this fill covers it.
    for (uint32_t i = 0; i < B::kSize; ++i) box[i] = static_cast<uint8_t>(10 * (b + 1) + i);
    box[B::Shadow.Offset] = shadows[b];
  }
  const uint8_t actives[5] = {0, 1, 200, 0, 1};
  for (uint32_t k = 0; k < 5; ++k) {
    uint8_t* bar = r + E::BarOffset(k);
    for (uint32_t i = 0; i < P::kSize; ++i) bar[i] = static_cast<uint8_t>(100 + 10 * k + i);
    bar[P::Active.Offset] = actives[k];
  }
  return e;
}

TEST(ThemeIniTest, FullFileMatchesTheExpectedText) {
  const std::vector<std::string> got = Lines(ThemeIniText(SampleEntry()));
  const std::vector<std::string> want = Lines(testing::ReadFileBytes(FixturePath("expected_theme.ini")));
  // Checked before the loop, which indexes both vectors up to this size.
  ASSERT_EQ(want.size(), 238u);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;
}

TEST(ThemeIniTest, ZeroRecordRendersFalseAndZero) {
  const std::vector<std::string> l = Lines(ThemeIniText(RecThemeEntry{}));
  ASSERT_EQ(l.size(), 238u);
  EXPECT_EQ(l[9], "\tName\t= ");
  EXPECT_EQ(l[19], "\tASCII\t\t= false");
  EXPECT_EQ(l[58], "\tDefault = false");
  EXPECT_EQ(l[65], "\tFillColor\t= 0");
  EXPECT_EQ(l[81], "\t0 = 0");
  EXPECT_EQ(l[101], "\tShadow\t\t= false");  // [Box1]
  EXPECT_EQ(l[173], "\tActive\t\t= false");  // [Bar_Voting]
  EXPECT_EQ(l[237], "\tHighChar\t= 0");
}

TEST(ThemeIniTest, FlagBitsRenderSeparately) {
  RecThemeEntry e;
  Put32(e.Raw.data(), E::Flags, 1 | 8);
  const std::vector<std::string> l = Lines(ThemeIniText(e));
  EXPECT_EQ(l[19], "\tASCII\t\t= true");
  EXPECT_EQ(l[20], "\tANSI\t\t= false");
  EXPECT_EQ(l[21], "\tLightBarYN\t= false");
  EXPECT_EQ(l[58], "\tDefault = true");
}

TEST(ThemeIniTest, LongestDescriptionIsWrittenInFull) {
  RecThemeEntry e;
  const std::string desc(40, 'D');
  PutString(e.Raw.data(), E::Desc, desc);
  EXPECT_EQ(Lines(ThemeIniText(e))[9], "\tName\t= " + desc);
}

TEST(ThemeIniTest, SectionsStandAlone) {
  RecBoxStyle box;
  box.HeaderType = 3;
  box.HeaderAttr = 4;
  std::string text;
  WriteBoxSection(text, 2, box);
  std::vector<std::string> l = Lines(text);
  ASSERT_EQ(l.size(), 18u);
  EXPECT_EQ(l[1], "[Box2]");
  EXPECT_EQ(l[10], "\tHeaderType\t= 3");
  EXPECT_EQ(l[11], "\tHeaderAttr\t= 4");
  // Clears the box section away, so the indexes below count from the start of the bar section.
  text.clear();
  WriteBarSection(text, "Bar_X", "A comment", RecPercentBar{});
  l = Lines(text);
  ASSERT_EQ(l.size(), 14u);
  EXPECT_EQ(l[1], "; A comment");
  EXPECT_EQ(l[3], "[Bar_X]");
}

TEST(ThemeIniTest, ConvertedRecordRepeatsTheFirstBox) {
  std::vector<uint8_t> old(theme_entry_768::kSize);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 13 + 1);
  RecThemeEntry e;
  ConvertThemeRecord(old.data(), e.Raw.data());
  const std::vector<std::string> l = Lines(ThemeIniText(e));
  // A box section takes 18 lines, so with the first at index 93 the third starts at 129 and the
  // fourth at 147. Box 2 is left out because the converter gives it values of its own.
  const size_t box1 = 93, box3 = 93 + 2 * 18, box4 = 93 + 3 * 18;
  // Starts behind the section heading, which names the box and so differs.
  for (size_t i = 3; i < 18; ++i) {
    EXPECT_EQ(l[box3 + i], l[box1 + i]) << i;
    EXPECT_EQ(l[box4 + i], l[box1 + i]) << i;
  }
  // These four values are set by the converter and do not come from the old record.
  EXPECT_EQ(l[box1 + 14], "\tBarLow\t\t= 113");
  EXPECT_EQ(l[box1 + 15], "\tBarLowKey\t= 127");
  EXPECT_EQ(l[box1 + 16], "\tBarHigh\t\t= 30");
  EXPECT_EQ(l[box1 + 17], "\tBarHighKey\t= 31");
}

TEST(ThemeIniTest, WritesTheFileAndReportsACreateFailure) {
  testing::TempDir dir;
  EXPECT_EQ(WriteThemeIni(testing::TestFiles(), dir / "theme.ini", SampleEntry()).code(), 0);
  EXPECT_EQ(testing::ReadFileBytes(dir / "theme.ini"), testing::ReadFileBytes(FixturePath("expected_theme.ini")));
  // The parent directory does not exist: the call must report the failure, not create the
  // directory.
  EXPECT_EQ(WriteThemeIni(testing::TestFiles(), dir / "missing/theme.ini", SampleEntry()).code(), 2);
  EXPECT_FALSE(testing::FileExists(dir / "missing/theme.ini"));
}

}  // namespace
}  // namespace tarpon
