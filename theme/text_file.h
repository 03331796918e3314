// Text files of the theme data: lines of bytes. On reading, a line ends at a line feed, a
// carriage return, or a carriage return followed by a line feed; a last line without a line
// end still counts. Every line written ends with a line feed. Both directions go through
// 8 KB buffers. Text files are opened for reading only.
#ifndef TARPON_THEME_TEXT_FILE_H_
#define TARPON_THEME_TEXT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "files/file_io.h"

namespace tarpon {

constexpr size_t kTextBufferSize = 8192;

// Cuts a stream of bytes, fed in chunks of any size, into lines (without their line ends).
class TextLineSplitter {
 public:
  using LineSink = std::function<void(std::string_view line)>;

  explicit TextLineSplitter(LineSink sink) : sink_(std::move(sink)) {}
  void Feed(std::string_view chunk);
  // Delivers a last line that had no line end.
  void Finish();

 private:
  LineSink sink_;
  std::string line_;
  bool afterCarriageReturn_ = false;
};

// Reads the file line by line. True when it could be opened and was read to its end; lines
// read before a read error have been delivered.
bool ReadTextLines(Files& files, const std::string& name, const TextLineSplitter::LineSink& sink);

// Writes lines to a file through an 8 KB buffer.
class TextFileWriter {
 public:
  explicit TextFileWriter(Files& files) : file_(files) {}
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;
  ~TextFileWriter() { (void)Close(); }

  // Creates or truncates the file. On failure the writer stays closed.
  IoStatus Create(const std::string& name);
  void WriteLine(std::string_view line);
  // Writes the whole text unchanged.
  void Write(std::string_view text);
  // Flushes and closes. Returns the first failure of the writes and the close.
  IoStatus Close();

 private:
  void Flush();

  FileHandle file_;
  std::string buffer_;
  IoStatus error_;
};

}  // namespace tarpon

#endif  // TARPON_THEME_TEXT_FILE_H_
