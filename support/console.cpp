#include "support/console.h"

#include <unistd.h>

#include "support/platform.h"
#include "support/progress.h"

namespace tarpon {
namespace {

std::string* sink = nullptr;
std::string* errorSink = nullptr;
std::optional<int> endRequest;
bool lineOpen = false;

// A failed write (a closed pipe, a full disk behind a redirection) neither stops nor changes
// the work: the result is ignored.
void WriteTo(int fd, std::string* to, std::string_view text) {
  if (text.empty()) return;
  if (to != nullptr) {
    to->append(text);
  } else {
    // Unbuffered, so every progress text appears at once.
    Sys().Write(fd, text.data(), text.size());
  }
}

void WriteOut(std::string_view text) {
  ProgressLine::BeforeOutput();
  WriteTo(STDOUT_FILENO, sink, text);
  if (!text.empty()) lineOpen = text.back() != '\n';
}

}  // namespace

void Print(std::string_view text) { WriteOut(text); }

void PrintErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteTo(STDERR_FILENO, errorSink, line);
}

void EndOpenLine() {
  if (lineOpen) WriteOut("\n");
}

std::string* SetErrorSink(std::string* s) {
  std::string* previous = errorSink;
  errorSink = s;
  return previous;
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  WriteOut(line);
}

std::string* SetOutputSink(std::string* s) {
  std::string* previous = sink;
  sink = s;
  return previous;
}

void EndProgram(int exitCode) { endRequest = exitCode; }
std::optional<int> ProgramEndRequested() { return endRequest; }
void ClearProgramEnd() { endRequest.reset(); }

}  // namespace tarpon
