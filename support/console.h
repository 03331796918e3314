// The program's console: its report on standard output, usage errors on standard error, and the
// progress line of the work under way.
//
// Every line goes to standard output; progress texts are written without a line end and
// flushed at once. A run holds one console and hands it to whatever prints; tests make one that
// collects the output in strings.
#ifndef TARPON_SUPPORT_CONSOLE_H_
#define TARPON_SUPPORT_CONSOLE_H_

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarpon {

class ProgressLine;

class Console {
 public:
  // Writes to the process's standard output and standard error through platform.
  explicit Console(Platform& platform) : platform_(platform) {}
  // Collects standard output in *out and standard error in *errors instead; platform still
  // tells whether standard output is a terminal, and paces the progress lines.
  Console(Platform& platform, std::string* out, std::string* errors) : platform_(platform), out_(out), errors_(errors) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes text as it stands, flushed.
  void Print(std::string_view text);
  // Writes text and a line feed, flushed.
  void PrintLine(std::string_view text = {});
  // Writes text and a line feed to standard error, flushed: usage errors only, which are no
  // part of the program's report.
  void PrintErrorLine(std::string_view text);
  // Starts a line of its own: writes a line feed when the last text written left a line open.
  void EndOpenLine();
  // For an error that ends the program before its work: when standard output is not a
  // terminal (a log file, a pipe), writes the last complete line of standard output to
  // standard error as "program: line" too, so the reason shows where the operator looks.
  void RepeatLastLineAsError(std::string_view program);

  // The platform it writes through.
  Platform& System() const { return platform_; }

  // Draws the innermost live progress line when it is due, with its count as it stands.
  void TickProgress();

 private:
  friend class ProgressLine;
  void WriteOut(std::string_view text);

  Platform& platform_;
  std::string* out_ = nullptr;
  std::string* errors_ = nullptr;
  bool lineOpen_ = false;
  std::string openLine_, lastLine_;  // the line being written, the last one ended
  ProgressLine* progress_ = nullptr;  // the innermost live line: erased before any output
};

}  // namespace tarpon

#endif  // TARPON_SUPPORT_CONSOLE_H_
