/*
 * Draws and erases the console's progress line with terminal escape sequences. Update and Tick
 * decide by the clock whether a drawing is due, Draw builds the text from the counts, and Erase
 * removes it. The console points to the innermost living line, and each line remembers the one it
 * replaced.
 */
#include "support/progress.h"

#include <unistd.h>

#include "platform/platform.h"

namespace tarpon {
namespace {

// Save the cursor, stop wrapping (a line too long for the terminal is cut at its edge instead
// of scrolling the screen), clear the rest of the line, start wrapping again, restore.
constexpr std::string_view kSaveNoWrap = "\x1b" "7" "\x1b[?7l";
constexpr std::string_view kClearWrapRestore = "\x1b[K\x1b[?7h\x1b" "8";
constexpr std::string_view kClearToEnd = "\x1b[K";

void WriteError(Platform& platform, std::string_view text) {
  (void)platform.Write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

std::string GroupedCount(uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so positions still to come do not shift: "1234567" becomes "1234,567",
  // then "1,234,567".
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

ProgressLine::ProgressLine(Console& console, std::string_view what, std::string_view unit, uint64_t total)
    : console_(console), what_(what), unit_(unit), total_(total), outer_(console.progress_) {
  enabled_ = console_.platform_.IsTerminal(STDERR_FILENO);
  if (enabled_) start_ = console_.platform_.MonotonicMs();
  if (outer_ != nullptr) outer_->Erase();
  console_.progress_ = this;
}

ProgressLine::~ProgressLine() {
  Erase();
  // Lines must end in the reverse order of their creation, or this would bring back the wrong one.
  console_.progress_ = outer_;
}

void ProgressLine::Update(uint64_t done) {
  done_ = done;
  Tick();
}

void ProgressLine::Tick() {
  if (!enabled_ || console_.progress_ != this) return;
  const int64_t now = console_.platform_.MonotonicMs();
  if (now - start_ < kProgressDelayMs) return;
  // A lastDrawn_ of 0 means not drawn yet.
  if (lastDrawn_ != 0 && now - lastDrawn_ < kProgressIntervalMs) return;
  lastDrawn_ = now;
  Draw(now);
}

std::string TimeLeftText(int64_t milliseconds) {
  // Each step rounds up: 119,001 ms makes 120 s, which is shown as "about 2 min left".
  const int64_t seconds = (milliseconds + 999) / 1000;
  if (seconds < 120) return "about " + std::to_string(seconds) + " s left";
  const int64_t minutes = (seconds + 59) / 60;
  if (minutes < 120) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string((minutes + 59) / 60) + " h left";
}

std::string ProgressShare(uint64_t done, uint64_t total, int64_t elapsedMs) {
  if (total == 0) return "";
  const uint64_t shown = done > total ? total : done;
  std::string text = " (" + std::to_string(shown * 100 / total) + "%";
  // The rate so far is the estimate of the rest; nothing is estimated before a first unit.
  if (shown != 0 && shown < total && elapsedMs > 0) {
    // 45,000 of 100,000 after 2,400 ms leaves 2,400 * 55,000 / 45,000, about 2,933 ms, shown as 3
    // s. Floating point keeps the product from overflowing.
    const long double left = static_cast<long double>(elapsedMs) * static_cast<long double>(total - shown) /
                             static_cast<long double>(shown);
    text += ", " + TimeLeftText(static_cast<int64_t>(left));
  }
  return text + ")";
}

void ProgressLine::Draw(int64_t now) {
  std::string text(kSaveNoWrap);
  text += what_ + ": " + GroupedCount(done_) + " of " + GroupedCount(total_) + " " + unit_;
  text += ProgressShare(done_, total_, now - start_);
  text += kClearWrapRestore;
  WriteError(console_.platform_, text);
  shown_ = true;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  // Draw put the cursor back to where the line begins, so clearing from there removes all of it.
  WriteError(console_.platform_, kClearToEnd);
  shown_ = false;
}

}  // namespace tarpon
