// The progress line on standard error: only on a terminal, only for work longer than the
// delay, at most ten drawings a second, erased before standard output and at the end.
#include "support/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "support/console.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/terminal_platform.h"

namespace tarpon {
namespace {

using testing::CaptureOutput;
using testing::TerminalPlatform;

// Clears from the cursor to the end of the line. It needs no cursor movement, because each drawing
// puts the cursor back where the text began.
const std::string kErase = "\x1b[K";

// The bytes of one drawing: cursor saved, wrapping off, the text, the rest of the line cleared,
// wrapping on, cursor restored.
std::string Drawn(const std::string& text) {
  // The literals are split because a hex escape swallows all hex digits that follow: "\x1b7" would
  // be read as one escape, not as ESC and the digit 7. Before "[" no split is needed.
  return "\x1b" "7" "\x1b[?7l" + text + "\x1b[K\x1b[?7h\x1b" "8";
}

TEST(ProgressTest, CountsAreGroupedInThousands) {
  // Covers both sides of the first comma, 999 and 1000, and the largest 64-bit count.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {45000, "45,000"},
      {100000, "100,000"}, {1234567, "1,234,567"}, {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(GroupedCount(count), text);
}

// The share and the time left at the rate so far, rounded up.
TEST(ProgressTest, ShareAndTimeLeftAtTheRateSoFar) {
  struct Case {
    uint64_t done, total;
    int64_t elapsedMs;
    const char* text;
  };
  // The time left is the elapsed time times the remaining work over the work done: 1 of 1000 after
  // 1 s leaves 999 s, shown as 17 min, and 1 of 100000 leaves 99999 s, shown as 28 h. With nothing
  // done there is no rate, and with everything done nothing is left, so both show the share alone.
  // A total of 0 gives no text at all.
  const Case cases[] = {
      {45000, 100000, 2455, " (45%, about 3 s left)"},
      {0, 100000, 5000, " (0%)"},
      {100000, 100000, 5000, " (100%)"},
      {1, 3, 1000, " (33%, about 2 s left)"},
      {1, 100, 1000, " (1%, about 99 s left)"},
      {1, 1000, 1000, " (0%, about 17 min left)"},
      {1, 100000, 1000, " (0%, about 28 h left)"},
      {5, 0, 1000, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressShare(c.done, c.total, c.elapsedMs), c.text) << c.done << "/" << c.total;
}

TEST(ProgressTest, NothingWhenStandardErrorIsNotATerminal) {
  TerminalPlatform platform(testing::Posix(), false);
  Console console(platform);
  {
    // The inner block ends the line before the check, so an erase written at its end would be
    // caught as well.
    ProgressLine line(console, "Upgrading passwords", "users", 100000);
    platform.Advance(5000);
    line.Update(45000);
    console.TickProgress();
  }
  EXPECT_EQ(platform.ErrorText(), "");
}

TEST(ProgressTest, NothingForWorkShorterThanTheDelay) {
  TerminalPlatform platform(testing::Posix(), true);
  Console console(platform);
  {
    ProgressLine line(console, "Upgrading passwords", "users", 100000);
    // One millisecond short of the delay. As nothing was drawn, the end of the line must not write
    // an erase either.
    platform.Advance(kProgressDelayMs - 1);
    line.Update(45000);
  }
  EXPECT_EQ(platform.ErrorText(), "");
}

TEST(ProgressTest, AppearsAfterTheDelayAndIsErasedAtTheEnd) {
  TerminalPlatform platform(testing::Posix(), true);
  Console console(platform);
  {
    ProgressLine line(console, "Upgrading passwords", "users", 100000);
    // Exactly the delay is enough for the first drawing.
    platform.Advance(kProgressDelayMs);
    line.Update(45000);
    EXPECT_EQ(platform.ErrorText(), Drawn("Upgrading passwords: 45,000 of 100,000 users (45%, about 2 s left)"));
  }
  // The error text accumulates, so the erase written when the line ends follows the first drawing.
  EXPECT_EQ(platform.ErrorText(), Drawn("Upgrading passwords: 45,000 of 100,000 users (45%, about 2 s left)") + kErase);
}

TEST(ProgressTest, DrawnAtMostTenTimesASecond) {
  TerminalPlatform platform(testing::Posix(), true);
  Console console(platform);
  ProgressLine line(console, "Indexing file lists", "areas", 20);
  platform.Advance(kProgressDelayMs);
  line.Update(1);
  // One millisecond short of the interval, so the updates to 2 and 3 draw nothing.
  platform.Advance(kProgressIntervalMs - 1);
  line.Update(2);
  line.Update(3);
  EXPECT_EQ(platform.ErrorText(), Drawn("Indexing file lists: 1 of 20 areas (5%, about 19 s left)"));
  // Completes the interval. The next drawing goes straight from 1 to 4, as the counts in between
  // are not drawn later.
  platform.Advance(1);
  line.Update(4);
  EXPECT_EQ(platform.ErrorText(),
            Drawn("Indexing file lists: 1 of 20 areas (5%, about 19 s left)") + Drawn("Indexing file lists: 4 of 20 areas (20%, about 5 s left)"));
}

TEST(ProgressTest, ErasedBeforeStandardOutputWhichStaysAsItIs) {
  TerminalPlatform platform(testing::Posix(), true);
  CaptureOutput output(platform);
  ProgressLine line(output.Out(), "Copying themes", "themes", 3);
  platform.Advance(kProgressDelayMs);
  line.Update(1);
  // The erase goes to standard error and the text to standard output, so the captured output holds
  // no control bytes. Printing does not bring the progress line back.
  output.Out().PrintLine("    - Converting: blue");
  EXPECT_EQ(output.Text(), "    - Converting: blue\n");
  EXPECT_EQ(platform.ErrorText(), Drawn("Copying themes: 1 of 3 themes (33%, about 2 s left)") + kErase);
  output.Out().Print("more");  // nothing left to erase
  EXPECT_EQ(platform.ErrorText(), Drawn("Copying themes: 1 of 3 themes (33%, about 2 s left)") + kErase);
  // The count stays at 1 of 3 while time passes. The work left needs twice the time spent, which
  // is now a little over 2 s and is rounded up to 3.
  platform.Advance(kProgressIntervalMs);
  output.Out().TickProgress();  // a long unit of work: drawn again with the count as it stands
  EXPECT_EQ(platform.ErrorText(),
            Drawn("Copying themes: 1 of 3 themes (33%, about 2 s left)") + kErase +
                Drawn("Copying themes: 1 of 3 themes (33%, about 3 s left)"));
}

TEST(ProgressTest, OnlyTheInnermostLineIsDrawn) {
  TerminalPlatform platform(testing::Posix(), true);
  Console console(platform);
  ProgressLine outer(console, "Converting scan settings", "bases", 10);
  platform.Advance(kProgressDelayMs);
  outer.Update(2);
  {
    ProgressLine inner(console, "Copying themes", "themes", 5);
    // Drops the outer line's own drawing, so the next check sees just what follows.
    platform.ClearErrorText();
    // Nothing is drawn, but the count is kept: it appears as 3 of 10 once the inner line is gone.
    outer.Update(3);
    EXPECT_EQ(platform.ErrorText(), "") << "the outer line stays hidden";
    platform.Advance(kProgressDelayMs);
    inner.Update(4);
    // One fifth is left after four fifths, so a quarter of the time spent, rounded up to 1 s.
    EXPECT_EQ(platform.ErrorText(), Drawn("Copying themes: 4 of 5 themes (80%, about 1 s left)"));
  }
  // Cleared after the inner line has ended, which leaves its erase out of the last check.
  platform.ClearErrorText();
  platform.Advance(kProgressIntervalMs);
  console.TickProgress();
  // The outer line's clock ran on beneath the inner one. The time left is 7/3 of two delays and
  // one interval, not of the time it was visible.
  EXPECT_EQ(platform.ErrorText(), Drawn("Converting scan settings: 3 of 10 bases (30%, about 5 s left)"));
}

}  // namespace
}  // namespace tarpon
