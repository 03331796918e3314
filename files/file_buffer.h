// TFileBuffer: a file of fixed-size records read and written through one memory buffer.
//
// The file is opened byte-granular through the retrying primitives; walking it record by record
// costs one platform read or write per buffer. The logical position is BufFilePos + BufPos. The
// first BufFill bytes of Buffer mirror the file from BufFilePos on, except for changes not yet
// flushed while Dirty is set. File offsets are signed 32-bit (files up to 2147483647 bytes).
#ifndef TARPON_FILES_FILE_BUFFER_H_
#define TARPON_FILES_FILE_BUFFER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "files/file_io.h"

namespace tarpon {

// Open modes of TFileBuffer::Open.
constexpr uint8_t kBufferOpenExisting = 1;  // fail if the file cannot be opened
constexpr uint8_t kBufferOpenOrCreate = 2;  // create it when it does not exist
constexpr uint8_t kBufferAppend = 3;        // as 2, then position at the end
constexpr uint8_t kBufferCreate = 4;        // create, or truncate to length 0

class TFileBuffer {
 public:
  // A buffer of bufferSize bytes over files in the given file system.
  TFileBuffer(Files& files, int32_t bufferSize);
  virtual ~TFileBuffer();
  TFileBuffer(const TFileBuffer&) = delete;
  TFileBuffer& operator=(const TFileBuffer&) = delete;

  // Opens name (closing any file open before) with records of recordSize bytes. shareMode is the
  // open mode byte of the attempts (callers pass SharedReadWrite); startPos, when not 0, is the
  // byte offset to position at. Modes 2 and 3 never truncate an existing file that cannot be
  // opened. A failure for an invalid mode (code 218), a failed open, create or seek, and a
  // failed first fill; nothing stays open then.
  IoStatus Open(const std::string& name, int32_t recordSize, uint8_t openMode, uint8_t shareMode,
                int32_t startPos);
  // Flushes pending writes, closes the file and releases the buffer; the status is the first
  // failure of the flush and the close. Harmless when nothing is open.
  IoStatus Close();

  // Reads RecSize bytes; true when a whole record was read. A short record at the end of the
  // file is copied as far as it goes and reported as false.
  bool ReadRecord(void* destination);
  // Reads up to count bytes (at most one buffer); done receives the number copied.
  void ReadBlock(void* destination, int32_t count, int32_t& done);
  // Reads as ReadBlock does, without the copy: the bytes are returned where they lie in Buffer
  // and stay valid until the next call on the file. done receives their number.
  const uint8_t* ReadInPlace(int32_t count, int32_t& done);
  // Writes RecSize bytes.
  IoStatus WriteRecord(const void* source);
  // Writes count bytes at the logical position. The status is the first failure of the buffers
  // written to the file on the way; the bytes still in the buffer are written later.
  IoStatus WriteBlock(const void* source, int32_t count);
  // True when no more data can be read. (Named Eof: EOF is a macro of the C library.)
  bool Eof() const;

  int32_t RecSize = 1;
  int32_t BufSize = 0;
  std::unique_ptr<uint8_t[]> Buffer;
  int32_t BufFill = 0;
  int32_t BufFilePos = 0;
  int32_t DataEnd = 0;
  int32_t BufPos = 0;
  FileHandle Handle;
  bool IsEof = false;
  bool Dirty = false;
  bool IsOpen = false;
  bool Created = false;

 private:
  // Loads the buffer from the current file offset; returns the status of the read.
  IoStatus FillBuffer();
  IoStatus FlushBuffer();
  // Closes Handle after a failed open step; returns that step's status.
  IoStatus AbandonOpen(const IoStatus& status);
  IoStatus OpenHandle(uint8_t openMode, uint8_t shareMode);
  bool AtFileEnd(int64_t offset);
};

}  // namespace tarpon

#endif  // TARPON_FILES_FILE_BUFFER_H_
