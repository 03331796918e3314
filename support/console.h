// Standard output of the program, and the request to end it.
//
// Every line goes to standard output; progress texts are written without a line end and
// flushed at once. Tests capture the output by installing a string sink.
#ifndef TARPON_SUPPORT_CONSOLE_H_
#define TARPON_SUPPORT_CONSOLE_H_

#include <optional>
#include <string>
#include <string_view>

namespace tarpon {

// Writes text as it stands, flushed.
void Print(std::string_view text);
// Writes text and a line feed, flushed.
void PrintLine(std::string_view text = {});

// Writes text and a line feed to standard error, flushed: usage errors only, which are no part
// of the program's report.
void PrintErrorLine(std::string_view text);
// Starts a line of its own: writes a line feed when the last text written left a line open.
void EndOpenLine();

// Sends the output to *sink instead of standard output (nullptr restores it). Returns the
// sink in use before.
std::string* SetOutputSink(std::string* sink);
// The same for standard error.
std::string* SetErrorSink(std::string* sink);

// A conversion that must end the program records the exit code here and returns; the driver
// stops at once when it sees it.
void EndProgram(int exitCode);
std::optional<int> ProgramEndRequested();
void ClearProgramEnd();

}  // namespace tarpon

#endif  // TARPON_SUPPORT_CONSOLE_H_
