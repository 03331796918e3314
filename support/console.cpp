#include "support/console.h"

#include <unistd.h>

#include "platform/platform.h"
#include "support/progress.h"

namespace tarpon {
namespace {

// A failed write (a closed pipe, a full disk behind a redirection) neither stops nor changes
// the work: the result is ignored.
void WriteTo(Platform& platform, int fd, std::string* to, std::string_view text) {
  if (text.empty()) return;
  if (to != nullptr) {
    to->append(text);
  } else {
    // Unbuffered, so every progress text appears at once.
    platform.Write(fd, text.data(), text.size());
  }
}

}  // namespace

void Console::WriteOut(std::string_view text) {
  if (progress_ != nullptr) progress_->Erase();
  WriteTo(platform_, STDOUT_FILENO, out_, text);
  if (!text.empty()) lineOpen_ = text.back() != '\n';
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      openLine_.append(text.substr(at));
      break;
    }
    lastLine_ = openLine_.append(text.substr(at, end - at));
    openLine_.clear();
    at = end + 1;
  }
}

void Console::RepeatLastLineAsError(std::string_view program) {
  if (platform_.IsTerminal(STDOUT_FILENO)) return;
  PrintErrorLine(std::string(program) + ": " + lastLine_);
}

void Console::Print(std::string_view text) { WriteOut(text); }

void Console::PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteOut(line);
}

void Console::PrintErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteTo(platform_, STDERR_FILENO, errors_, line);
}

void Console::EndOpenLine() {
  if (lineOpen_) WriteOut("\n");
}

void Console::TickProgress() {
  if (progress_ != nullptr) progress_->Tick();
}

}  // namespace tarpon
