// A progress line on standard error for work that takes a while, for example
// "Upgrading passwords: 45,000 of 100,000 users (45%, about 3 s left)": the share done and,
// once a first unit is done, the time the rest takes at the rate so far.
//
// The line appears only when standard error is a terminal and the work has run for about a
// second; it changes at most ten times a second and is erased when the work ends. It is drawn
// at the cursor (right after a step's progress text that standard output left without a line
// end) with the cursor saved and restored around it and line wrapping off, so standard output
// goes on where it stood; the console erases the line before it writes anything. Standard
// output itself is never written, and nothing reaches standard error when it is not a terminal.
//
// A line belongs to the console it reports on; only the thread that prints the program's
// output may use it.
#ifndef TARPON_SUPPORT_PROGRESS_H_
#define TARPON_SUPPORT_PROGRESS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "support/console.h"

namespace tarpon {

// The milliseconds of work before the line first appears, and between two drawings.
constexpr int64_t kProgressDelayMs = 1000;
constexpr int64_t kProgressIntervalMs = 100;

// What one piece of work reports while it lives. Lines nest: while a later one lives, only
// that one is drawn.
class ProgressLine {
 public:
  // what: "Upgrading passwords"; unit: "users"; total: the count the work ends at.
  ProgressLine(Console& console, std::string_view what, std::string_view unit, uint64_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Records that done of the total are finished, and draws the line when it is due.
  void Update(uint64_t done);
  // Draws the line when it is due, with the count as it stands: for a long single unit.
  void Tick();

  // Erases the line when it is on show (the console does, before it writes).
  void Erase();

 private:
  void Draw(int64_t now);

  Console& console_;
  std::string what_, unit_;
  uint64_t total_ = 0, done_ = 0;
  bool enabled_ = false, shown_ = false;
  int64_t start_ = 0, lastDrawn_ = 0;
  ProgressLine* outer_ = nullptr;
};

// "45,000": the count with a comma between groups of three digits.
std::string GroupedCount(uint64_t count);

// " (45%, about 3 s left)": the share of total that done is and the time the rest takes at the
// rate of elapsedMs for done; " (0%)" before the first unit and " (100%)" at the end; "" for a
// total of 0.
std::string ProgressShare(uint64_t done, uint64_t total, int64_t elapsedMs);

// "about 3 s left", rounded up: seconds below two minutes, then minutes below two hours, then hours.
std::string TimeLeftText(int64_t milliseconds);

}  // namespace tarpon

#endif  // TARPON_SUPPORT_PROGRESS_H_
