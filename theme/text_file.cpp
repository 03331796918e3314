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
      afterCarriageReturn_ = true;
    } else {
      line_.push_back(c);
      afterCarriageReturn_ = false;
    }
  }
}

void TextLineSplitter::Finish() {
  if (!line_.empty()) sink_(line_);
  line_.clear();
  afterCarriageReturn_ = false;
}

bool ReadTextLines(const std::string& name, const TextLineSplitter::LineSink& sink) {
  FileHandle file(name);
  if (!OpenRetry(file, 1, kOpenRead)) return false;
  TextLineSplitter splitter(sink);
  std::vector<char> buffer(kTextBufferSize);
  bool complete = true;
  for (;;) {
    int32_t done = 0;
    if (!ReadRetry(file, buffer.data(), static_cast<int32_t>(buffer.size()), done)) {
      complete = false;
      break;
    }
    if (done <= 0) break;
    splitter.Feed(std::string_view(buffer.data(), static_cast<size_t>(done)));
  }
  splitter.Finish();
  CloseFile(file);
  return complete;
}

int32_t TextFileWriter::Create(const std::string& name) {
  (void)Close();
  file_.Name = name;
  error_ = 0;
  if (!CreateRetry(file_, 1, FileOpenMode)) return LastFileError;
  buffer_.reserve(kTextBufferSize);
  return 0;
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
  if (!WriteRetry(file_, buffer_.data(), count, done) || done != count) {
    if (error_ == 0) error_ = LastFileError != 0 ? LastFileError : kIoWriteError;
  }
  buffer_.clear();
}

int32_t TextFileWriter::Close() {
  if (!file_.IsOpen()) return error_;
  Flush();
  int32_t closed = CloseFile(file_);
  if (error_ == 0) error_ = closed;
  return error_;
}

}  // namespace tarpon
