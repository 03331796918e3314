#include "files/file_buffer.h"

#include <algorithm>
#include <cstring>

namespace tarpon {

TFileBuffer::TFileBuffer(int32_t bufferSize) : BufSize(bufferSize) {}

TFileBuffer::~TFileBuffer() {
  if (IsOpen) Close();
}

bool TFileBuffer::OpenHandle(uint8_t openMode, uint8_t shareMode) {
  switch (openMode) {
    case kBufferOpenExisting:
      return OpenRetry(Handle, 1, shareMode);
    case kBufferOpenOrCreate:
    case kBufferAppend:
      if (OpenRetry(Handle, 1, shareMode)) return true;
      // An existing file that cannot be opened must never be truncated by the create.
      if (PathExists(Handle.Name)) return false;
      if (!CreateRetry(Handle, 1, shareMode)) return false;
      Created = true;
      return true;
    case kBufferCreate:
      if (!CreateRetry(Handle, 1, shareMode)) return false;
      Created = true;
      return true;
    default:
      return false;
  }
}

bool TFileBuffer::AbandonOpen(int32_t code) {
  CloseFile(Handle);
  LastFileError = code;
  Buffer.reset();
  return false;
}

bool TFileBuffer::Open(const std::string& name, int32_t recordSize, uint8_t openMode,
                       uint8_t shareMode, int32_t startPos) {
  RecSize = recordSize;
  Created = false;
  if (IsOpen) Close();
  if (openMode < kBufferOpenExisting || openMode > kBufferCreate || BufSize <= 0) return false;
  Handle.Name = name;
  if (!OpenHandle(openMode, shareMode)) return false;
  if (openMode == kBufferAppend) {
    const int64_t size = FileSizeBytes(Handle);
    if (size < 0 || size > INT32_MAX || !SeekRetry(Handle, static_cast<int32_t>(size))) {
      return AbandonOpen(LastFileError != 0 ? LastFileError : kIoInvalidArgument);
    }
  }
  if (startPos != 0 && !SeekRetry(Handle, startPos)) return AbandonOpen(LastFileError);
  Buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(BufSize));
  const int32_t fillCode = FillBuffer();
  if (fillCode != 0) return AbandonOpen(fillCode);
  Dirty = false;
  IsOpen = true;
  return true;
}

void TFileBuffer::Close() {
  if (IsOpen) {
    if (Dirty) FlushBuffer();
    CloseFile(Handle);
  }
  Buffer.reset();
  IsOpen = false;
}

bool TFileBuffer::AtFileEnd(int64_t offset) {
  const int64_t size = FileSizeBytes(Handle);
  return size >= 0 && offset >= size;
}

int32_t TFileBuffer::FillBuffer() {
  const int64_t p = FilePositionBytes(Handle);
  if (p < 0) return LastFileError != 0 ? LastFileError : kIoInvalidHandle;
  int32_t done = 0;
  const bool ok = ReadRetry(Handle, Buffer.get(), BufSize, done);
  const int32_t code = LastFileError;
  BufFill = std::clamp(done, 0, BufSize);
  BufFilePos = static_cast<int32_t>(p);
  DataEnd = BufFilePos + BufFill;
  BufPos = 0;
  IsEof = AtFileEnd(p + BufFill);
  return ok ? 0 : code;
}

void TFileBuffer::FlushBuffer() {
  int32_t done = 0;
  if (SeekRetry(Handle, BufFilePos)) WriteRetry(Handle, Buffer.get(), BufFill, done);
  Dirty = false;
}

const uint8_t* TFileBuffer::ReadInPlace(int32_t count, int32_t& done) {
  done = 0;
  if (!IsOpen || count <= 0) return nullptr;
  if (BufPos + count > BufFill) {
    if (Dirty) FlushBuffer();
    if (IsEof) {
      count = std::max(BufFill - BufPos, 0);
    } else {
      // The refill starts the buffer at the logical position.
      count = std::min(count, BufSize);
      if (!SeekRetry(Handle, BufFilePos + BufPos)) return nullptr;
      FillBuffer();
      count = std::min(count, BufFill);
    }
  }
  const uint8_t* at = Buffer.get() + BufPos;
  BufPos += count;
  done = count;
  return at;
}

void TFileBuffer::ReadBlock(void* destination, int32_t count, int32_t& done) {
  const uint8_t* at = ReadInPlace(count, done);
  if (done > 0) std::memcpy(destination, at, static_cast<size_t>(done));
}

bool TFileBuffer::ReadRecord(void* destination) {
  int32_t done = 0;
  ReadBlock(destination, RecSize, done);
  return done == RecSize;
}

bool TFileBuffer::Eof() const { return BufFilePos + BufPos >= DataEnd && IsEof; }

void TFileBuffer::WriteBlock(const void* source, int32_t count) {
  if (!IsOpen || count <= 0) return;
  const uint8_t* from = static_cast<const uint8_t*>(source);
  // A block that does not fit fills the buffer, which goes to the file, and the rest starts the
  // next buffer; the loop also keeps a block longer than the whole buffer inside it.
  while (BufPos + count > BufSize) {
    const int32_t n = BufSize - BufPos;
    if (n > 0) std::memcpy(Buffer.get() + BufPos, from, static_cast<size_t>(n));
    from += n;
    count -= n;
    BufFill = BufSize;
    FlushBuffer();
    BufFilePos += BufSize;
    BufPos = 0;
    BufFill = 0;
    DataEnd = BufFilePos;
    IsEof = AtFileEnd(BufFilePos);
  }
  std::memcpy(Buffer.get() + BufPos, from, static_cast<size_t>(count));
  BufPos += count;
  DataEnd = std::max(DataEnd, BufFilePos + BufPos);
  BufFill = std::max(BufFill, BufPos);
  Dirty = true;
}

void TFileBuffer::WriteRecord(const void* source) { WriteBlock(source, RecSize); }

}  // namespace tarpon
