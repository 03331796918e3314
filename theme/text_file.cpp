/*
 * Turns file bytes into lines and lines into file bytes, each through a fixed-size buffer. Reading
 * pushes chunks through a splitter that calls the sink per line; writing collects text and hands
 * it on when the buffer fills or the file is closed, so write errors may surface only in the
 * status from Close.
 */
#include "theme/text_file.h"

#include <vector>

namespace tarpon {

void TextLineSplitter::Feed(std::string_view chunk) {
  for (char c : chunk) {
    if (c == '\n') {
      // The line feed of a CR LF pair closes nothing: the CR already ended the line.
      if (!afterCarriageReturn_) sink_(line_);
      line_.clear();
      afterCarriageReturn_ = false;
    } else if (c == '\r') {
      sink_(line_);
      line_.clear();
      // Kept as a member, so a CR LF pair split between two chunks still ends one line.
      afterCarriageReturn_ = true;
    } else {
      line_.push_back(c);
      afterCarriageReturn_ = false;
    }
  }
}

void TextLineSplitter::Finish() {
  // An empty rest means the data ended with a line end, so "a\n" gives one line, not two.
  if (!line_.empty()) sink_(line_);
  line_.clear();
  afterCarriageReturn_ = false;
}

bool ReadTextLines(Files& files, const std::string& name, const TextLineSplitter::LineSink& sink) {
  FileHandle file(files, name);
  if (!OpenRetry(file, 1, kOpenRead).ok()) return false;
  TextLineSplitter splitter(sink);
  std::vector<char> buffer(kTextBufferSize);
  bool complete = true;
  for (;;) {
    int32_t done = 0;
    if (!ReadRetry(file, buffer.data(), static_cast<int32_t>(buffer.size()), done).ok()) {
      complete = false;
      break;
    }
    if (done <= 0) break;
    splitter.Feed(std::string_view(buffer.data(), static_cast<size_t>(done)));
  }
  splitter.Finish();
  (void)CloseFile(file);
  return complete;
}

IoStatus TextFileWriter::Create(const std::string& name) {
  (void)Close();
  file_.Name = name;
  // A writer can be used for several files; an error from the previous one must not show up in the
  // next Close.
  error_ = IoStatus();
  if (IoStatus status = CreateRetry(file_, 1, SharedReadWrite); !status.ok()) return status;
  buffer_.reserve(kTextBufferSize);
  return {};
}

void TextFileWriter::WriteLine(std::string_view line) {
  Write(line);
  Write("\n");
}

void TextFileWriter::Write(std::string_view text) {
  if (!file_.IsOpen()) return;
  while (!text.empty()) {
    size_t room = kTextBufferSize - buffer_.size();
    size_t take = text.size() < room ? text.size() : room;
    buffer_.append(text.substr(0, take));
    text.remove_prefix(take);
    if (buffer_.size() == kTextBufferSize) Flush();
  }
}

void TextFileWriter::Flush() {
  if (buffer_.empty()) return;
  int32_t done = 0;
  int32_t count = static_cast<int32_t>(buffer_.size());
  error_.Update(WriteRetry(file_, buffer_.data(), count, done));
  // Emptied even when the write failed: a buffer left full would give Write no room, and its loop
  // would not end.
  buffer_.clear();
}

IoStatus TextFileWriter::Close() {
  if (!file_.IsOpen()) return error_;
  Flush();
  error_.Update(CloseFile(file_));
  return error_;
}

}  // namespace tarpon
