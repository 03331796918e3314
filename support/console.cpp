#include "support/console.h"

#include <unistd.h>

#include "support/platform.h"
#include "support/progress.h"

namespace tarpon {
namespace {

std::string* sink = nullptr;
std::optional<int> endRequest;

void WriteOut(std::string_view text) {
  ProgressLine::BeforeOutput();
  if (sink != nullptr) {
    sink->append(text);
    return;
  }
  // Standard output is written unbuffered, so every progress text appears at once.
  if (!text.empty()) Sys().Write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

void Print(std::string_view text) { WriteOut(text); }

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
