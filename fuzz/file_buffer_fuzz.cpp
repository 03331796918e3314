// TFileBuffer against a model of the file: a file of the fuzzer's bytes is opened with a
// record size, buffer size, open mode and start position from the input, then walked by a
// sequence of reads and writes; every read must return the model's bytes and the file must end
// as the model.
//
//   byte 0 record size - 1 (1..32)   byte 1 buffer size - 1 (1..64)
//   byte 2 bits 0-1 open mode - 1, bit 7 no file before the open
//   byte 3 start position            byte 4 the file's length n, then its n bytes
//   then operations: bits 0-1 read record / read block / write record / write block, bits 2-7
//   the block length; a write takes its bytes from the input that follows
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "files/file_buffer.h"
#include "files/file_io.h"

using namespace tarpon;

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(size_t n) {
    std::string out;
    while (n-- > 0) out += static_cast<char>(Byte());
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Model {
  std::string Content;
  size_t Pos = 0;
  bool Written = false;

  std::string Read(size_t count, size_t bufferSize) {
    const size_t left = Pos < Content.size() ? Content.size() - Pos : 0;
    const size_t n = std::min({count, bufferSize, left});
    std::string out = Content.substr(std::min(Pos, Content.size()), n);
    Pos += n;
    return out;
  }
  void Write(const std::string& bytes) {
    if (bytes.empty()) return;  // nothing reaches the file, not even a gap
    if (Content.size() < Pos + bytes.size()) Content.resize(Pos + bytes.size(), '\0');
    Content.replace(Pos, bytes.size(), bytes);
    Pos += bytes.size();
  }
};

void Step(Input& in, TFileBuffer& buffer, Model& model) {
  const uint8_t op = in.Byte();
  const int32_t blockLength = op >> 2;
  switch (op & 3) {
    case 0: {
      std::string got(static_cast<size_t>(buffer.RecSize), '\0');
      const bool whole = buffer.ReadRecord(got.data());
      const std::string expected = model.Read(static_cast<size_t>(buffer.RecSize), buffer.BufSize);
      fuzz::Check(whole == (expected.size() == got.size()), "ReadRecord misreported a whole record");
      fuzz::Check(got.compare(0, expected.size(), expected) == 0, "ReadRecord returned other bytes");
      break;
    }
    case 1: {
      std::string got(static_cast<size_t>(blockLength), '\0');
      int32_t done = -1;
      buffer.ReadBlock(got.data(), blockLength, done);
      const std::string expected = model.Read(static_cast<size_t>(blockLength), buffer.BufSize);
      fuzz::Check(done == static_cast<int32_t>(expected.size()), "ReadBlock returned another count");
      fuzz::Check(got.compare(0, expected.size(), expected) == 0, "ReadBlock returned other bytes");
      break;
    }
    case 2: {
      const std::string bytes = in.Bytes(static_cast<size_t>(buffer.RecSize));
      (void)buffer.WriteRecord(bytes.data());
      model.Write(bytes);
      break;
    }
    default: {
      const std::string bytes = in.Bytes(static_cast<size_t>(blockLength));
      (void)buffer.WriteBlock(bytes.data(), blockLength);
      model.Write(bytes);
      break;
    }
  }
  // A write that crosses the end of the buffer leaves IsEof as the flush found the file, so
  // Eof is exact only while nothing has been written.
  model.Written = model.Written || (op & 2) != 0;
  if (!model.Written) {
    fuzz::Check(buffer.Eof() == (model.Pos >= model.Content.size()), "Eof disagrees with the position");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int32_t recordSize = in.Byte() % 32 + 1;
  const int32_t bufferSize = in.Byte() % 64 + 1;
  const uint8_t modeByte = in.Byte();
  const uint8_t openMode = static_cast<uint8_t>((modeByte & 3) + 1);
  const bool noFile = (modeByte & 0x80) != 0;
  const int32_t startPos = in.Byte();
  Model model;
  model.Content = in.Bytes(in.Byte());

  const std::string path = fuzz::ScratchDir() + "buffer.dat";
  (void)EraseFile(fuzz::ScratchFiles(), path);
  if (!noFile) fuzz::WriteFileOrDie(path, model.Content);
  if (noFile || openMode == kBufferCreate) model.Content.clear();
  model.Pos = openMode == kBufferAppend ? model.Content.size() : 0;
  if (startPos != 0) model.Pos = static_cast<size_t>(startPos);

  TFileBuffer buffer(fuzz::ScratchFiles(), bufferSize);
  const bool opened = buffer.Open(path, recordSize, openMode, SharedReadWrite, startPos).ok();
  fuzz::Check(opened == !(noFile && openMode == kBufferOpenExisting), "Open failed on a usable file");
  if (!opened) return 0;
  for (int steps = 0; steps < 64 && !in.Empty(); ++steps) Step(in, buffer, model);
  (void)buffer.Close();
  fuzz::Check(fuzz::ReadFileOrEmpty(path) == model.Content, "the file differs from what was written");
  return 0;
}
