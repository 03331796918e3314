/*
 * Puts one memory window between its callers and a file, so that a walk through the file mostly
 * touches memory. Open binds the handle with records of one byte, which makes its positions and
 * counts byte values, and loads the first window. Reads reload the window at the logical position
 * when it runs out; writes change it in place and mark it Dirty. Changed bytes are flushed before
 * the window moves or the file closes.
 */
#include "files/file_buffer.h"

#include <algorithm>
#include <cstring>

namespace tarpon {

TFileBuffer::TFileBuffer(Files& files, int32_t bufferSize) : BufSize(bufferSize), Handle(files) {}

TFileBuffer::~TFileBuffer() {
  // The status is lost here, so a caller that must know whether the last bytes were written calls
  // Close itself.
  if (IsOpen) (void)Close();
}

IoStatus TFileBuffer::OpenHandle(uint8_t openMode, uint8_t shareMode) {
  switch (openMode) {
    case kBufferOpenExisting:
      return OpenRetry(Handle, 1, shareMode);
    case kBufferOpenOrCreate:
    case kBufferAppend: {
      IoStatus opened = OpenRetry(Handle, 1, shareMode);
      // An existing file that cannot be opened must never be truncated by the create.
      if (opened.ok() || PathExists(Handle.Fs, Handle.Name)) return opened;
      IoStatus created = CreateRetry(Handle, 1, shareMode);
      Created = created.ok();
      return created;
    }
    case kBufferCreate: {
      IoStatus created = CreateRetry(Handle, 1, shareMode);
      Created = created.ok();
      return created;
    }
    default:
      return IoStatus(kIoInvalidArgument, 0, Handle.Name);
  }
}

// IsOpen is still false while Open runs, so Close would leave the handle open; CloseFile is called
// directly instead.
IoStatus TFileBuffer::AbandonOpen(const IoStatus& status) {
  (void)CloseFile(Handle);
  Buffer.reset();
  return status;
}

IoStatus TFileBuffer::Open(const std::string& name, int32_t recordSize, uint8_t openMode,
                           uint8_t shareMode, int32_t startPos) {
  RecSize = recordSize;
  Created = false;
  if (IsOpen) (void)Close();
  if (openMode < kBufferOpenExisting || openMode > kBufferCreate || BufSize <= 0) {
    return IoStatus(kIoInvalidArgument, 0, name);
  }
  Handle.Name = name;
  if (IoStatus status = OpenHandle(openMode, shareMode); !status.ok()) return status;
  if (openMode == kBufferAppend) {
    int64_t size = -1;
    IoStatus status = FileSizeBytes(Handle, size);
    // SeekRetry takes a signed 32-bit position, so a longer file is refused before the cast below
    // could change its size.
    if (status.ok() && size > INT32_MAX) status = IoStatus(kIoInvalidArgument, 0, name);
    if (status.ok()) status = SeekRetry(Handle, static_cast<int32_t>(size));
    if (!status.ok()) return AbandonOpen(status);
  }
  // A startPos other than 0 replaces the end position of append mode; 0 leaves it.
  if (startPos != 0) {
    if (IoStatus status = SeekRetry(Handle, startPos); !status.ok()) return AbandonOpen(status);
  }
  Buffer = std::make_unique<uint8_t[]>(static_cast<size_t>(BufSize));
  if (IoStatus status = FillBuffer(); !status.ok()) return AbandonOpen(status);
  Dirty = false;
  IsOpen = true;
  return {};
}

IoStatus TFileBuffer::Close() {
  IoStatus status;
  if (IsOpen) {
    if (Dirty) status = FlushBuffer();
    status.Update(CloseFile(Handle));
  }
  Buffer.reset();
  IsOpen = false;
  return status;
}

bool TFileBuffer::AtFileEnd(int64_t offset) {
  int64_t size = -1;
  return FileSizeBytes(Handle, size).ok() && offset >= size;
}

IoStatus TFileBuffer::FillBuffer() {
  int64_t p = -1;
  if (IoStatus status = FilePositionBytes(Handle, p); !status.ok()) return status;
  int32_t done = 0;
  IoStatus status = ReadRetry(Handle, Buffer.get(), BufSize, done);
  BufFill = std::clamp(done, 0, BufSize);
  BufFilePos = static_cast<int32_t>(p);
  DataEnd = BufFilePos + BufFill;
  BufPos = 0;
  IsEof = AtFileEnd(p + BufFill);
  return status;
}

IoStatus TFileBuffer::FlushBuffer() {
  int32_t done = 0;
  // Loading the window moved the file position past it, so the write must first return to the
  // window's start.
  IoStatus status = SeekRetry(Handle, BufFilePos);
  if (status.ok()) status = WriteRetry(Handle, Buffer.get(), BufFill, done);
  Dirty = false;
  return status;
}

const uint8_t* TFileBuffer::ReadInPlace(int32_t count, int32_t& done) {
  done = 0;
  if (!IsOpen || count <= 0) return nullptr;
  if (BufPos + count > BufFill) {
    if (Dirty) (void)FlushBuffer();
    if (IsEof) {
      count = std::max(BufFill - BufPos, 0);
    } else {
      // The refill starts the buffer at the logical position.
      count = std::min(count, BufSize);
      // With BufFilePos 20, BufPos 8, BufFill 10 and 5 bytes wanted, the refill starts at 28 and
      // loads the 2 unread bytes again, so that the 5 lie in one piece.
      if (!SeekRetry(Handle, BufFilePos + BufPos).ok()) return nullptr;
      (void)FillBuffer();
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

// IsEof alone says only that the window reaches the end of the file; unread bytes may still lie in
// it.
bool TFileBuffer::Eof() const { return BufFilePos + BufPos >= DataEnd && IsEof; }

IoStatus TFileBuffer::WriteBlock(const void* source, int32_t count) {
  IoStatus status;
  if (!IsOpen || count <= 0) return status;
  const uint8_t* from = static_cast<const uint8_t*>(source);
  // A block that does not fit fills the buffer, which goes to the file, and the rest starts the
  // next buffer; the loop also keeps a block longer than the whole buffer inside it.
  while (BufPos + count > BufSize) {
    // With BufSize 10, BufPos 8 and 13 bytes to write, 2 complete this window, 10 fill the next
    // one and 1 stays in the third.
    const int32_t n = BufSize - BufPos;
    if (n > 0) std::memcpy(Buffer.get() + BufPos, from, static_cast<size_t>(n));
    from += n;
    count -= n;
    BufFill = BufSize;
    status.Update(FlushBuffer());
    BufFilePos += BufSize;
    BufPos = 0;
    BufFill = 0;
    DataEnd = BufFilePos;
    IsEof = AtFileEnd(BufFilePos);
  }
  std::memcpy(Buffer.get() + BufPos, from, static_cast<size_t>(count));
  BufPos += count;
  // The larger end is kept, so that overwriting early bytes does not hide the loaded ones after
  // them.
  DataEnd = std::max(DataEnd, BufFilePos + BufPos);
  BufFill = std::max(BufFill, BufPos);
  Dirty = true;
  return status;
}

IoStatus TFileBuffer::WriteRecord(const void* source) { return WriteBlock(source, RecSize); }

}  // namespace tarpon
