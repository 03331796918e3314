// Retrying file primitives and file-system helpers.
//
// Every fallible operation returns its IoStatus (io_status.h): success, or the I/O result code,
// the error number and the path of the failure. Opens, creates, seeks, reads and writes refused with code 5 (access denied) are retried FileRetryCount times, pausing
// FileRetryDelay milliseconds after every refused attempt, because other nodes of the BBS may
// hold the files for a moment.
#ifndef TARPON_FILES_FILE_IO_H_
#define TARPON_FILES_FILE_IO_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/files.h"
#include "files/io_status.h"

namespace tarpon {

constexpr uint16_t FileRetryCount = 30;
constexpr uint16_t FileRetryDelay = 100;  // milliseconds

// Open mode byte: bits 0-1 access (0 read, 1 write, 2 read and write), bit 6 share.
constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenWrite = 1;
constexpr uint8_t kOpenReadWrite = 2;
constexpr uint8_t SharedReadWrite = 64 + 2;

// A file bound to a name, in the file system whose calls it makes and whose barrier it notes its
// writes for. Positions and counts are in records of RecSize bytes.
struct FileHandle {
  explicit FileHandle(Files& files, std::string name = {}) : Fs(files), Name(std::move(name)) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return Fd >= 0; }

  Files& Fs;
  std::string Name;
  int Fd = -1;
  uint16_t RecSize = 1;
  bool Written = false;  // written since it was opened
  int64_t BytesWritten = 0;  // since it was opened
  bool WriteBackStarted = false;  // its write-back was started with its last write
};

// A written file of at least this many bytes starts its write-back at its close; a smaller one
// waits for the barrier, where the advice would cost more than it saves.
constexpr int64_t kAdviseWrittenBytes = int64_t{128} << 10;

// Durability. Every file written and every directory changed here is noted for the next
// barrier of its Files (barrier.h). Written files are made durable before any erase or rename that could
// replace or remove older data (EraseFile, RenameOver, MoveFileOver), which then refuse with
// code 101 when that fails; the driver makes everything durable around each stamp of the data
// version. A power cut then never leaves an empty or partly written file in place of a
// complete one.

// Announces files that are about to be replaced or erased (inPlace false) or rewritten in place
// (inPlace true), and files about to be made, before a procedure changes many of them in a row:
// a journal in the platform seam then saves or notes them all with one sync.
void PreserveFiles(Files& files, const std::vector<std::string>& paths, bool inPlace);

// Opens an existing file at position 0 with the access of openMode. On a read-only file system
// a read-write open falls back to read-only access.
IoStatus OpenRetry(FileHandle& file, uint16_t recordSize, uint8_t openMode);
// Creates the file, or truncates an existing one, open for reading and writing whatever openMode.
IoStatus CreateRetry(FileHandle& file, uint16_t recordSize, uint8_t openMode);
// Moves the position to the given record.
IoStatus SeekRetry(FileHandle& file, int32_t position);
// Reads up to count records; done receives the whole records read (a short read is no error).
IoStatus ReadRetry(FileHandle& file, void* buffer, int32_t count, int32_t& done);
// Writes count records; done receives the records written.
IoStatus WriteRetry(FileHandle& file, const void* buffer, int32_t count, int32_t& done);
// WriteRetry of a file's whole contents, whose Digest64 the caller computed (Platform::WriteDigested).
IoStatus WriteDigestedRetry(FileHandle& file, const void* buffer, int32_t count, int32_t& done, uint64_t digest);

// One file of FileWrites: its handle, open, and the count records from buffer to write at its
// position, whose Digest64 is digest. Status receives the write's.
struct FileContents {
  FileHandle* File = nullptr;
  const void* Buffer = nullptr;
  int32_t Count = 0;
  uint64_t Digest = 0;
  IoStatus Status;
};

// WriteDigestedRetry of several files, in two halves (Platform::StartWrites): Start begins the
// writes, at once in the background on the threads parts gives where the system can, and
// Finish waits for them and sets each file's Status. A file of kAdviseWrittenBytes or more
// starts its write-back as soon as it is written instead of at its close. Between the two the
// contents, their handles and their buffers belong to the writes; the caller's other calls go
// on. A batch started and not finished is finished when the object ends.
class FileWrites {
 public:
  FileWrites(Files& files, BackgroundParts& parts) : files_(files), parts_(parts) {}
  ~FileWrites() { Finish(); }
  FileWrites(const FileWrites&) = delete;
  FileWrites& operator=(const FileWrites&) = delete;

  void Start(std::vector<FileContents>& contents);
  // Nothing to do when no batch is under way.
  void Finish();

 private:
  Files& files_;
  BackgroundParts& parts_;
  bool underWay_ = false;
  std::vector<FileWrite> writes_;
  std::vector<FileContents*> of_;  // the file of each write
};

// Reads exactly one record; fewer bytes than a record is code 100 (without an error number).
IoStatus ReadOneRetry(FileHandle& file, void* buffer);

// Closes the file (harmless when it is not open) and returns the close's status. A large
// written file starts being written to the disk at its close; a written file is durable at the
// next barrier.
IoStatus CloseFile(FileHandle& file);
// Stores the size of the open file in bytes in size, or -1 on failure.
IoStatus FileSizeBytes(FileHandle& file, int64_t& size);
// Stores the current position in bytes in position, or -1 on failure.
IoStatus FilePositionBytes(FileHandle& file, int64_t& position);
// Cuts (or extends) the open file to length bytes; the position does not move.
IoStatus TruncateFile(FileHandle& file, int64_t length);

// Copies source to target (CopyToEnd, files/copy.h: inside the kernel where the system can);
// with keepTime the target gets the source's modification time rounded down to the even
// second, whatever its date. The source is opened with SharedReadWrite. The status is the first
// failure of the opens, the copy (a failure in the kernel is the target's) and the target's
// close.
IoStatus CopyFileContents(Files& files, const std::string& source, const std::string& target, bool keepTime);
// Erases the target, then renames the source to it. A failed barrier before it is code 101.
IoStatus RenameOver(Files& files, const std::string& source, const std::string& target);
// RenameOver, falling back to copy (keeping the time) and erase; the status is the copy's then.
IoStatus MoveFileOver(Files& files, const std::string& source, const std::string& target);
IoStatus EraseFile(Files& files, const std::string& name);
bool PathExists(Files& files, const std::string& name);
bool IsDirectory(Files& files, const std::string& path);
IoStatus MakeDirPath(Files& files, const std::string& path);
// The plain, non-hidden files of directory (ending with "/") whose upper-cased name differs
// from keepName upper-cased (every listed file for an empty keepName).
std::vector<std::string> DirFiles(Files& files, const std::string& directory, const std::string& keepName);
// Erases the files DirFiles lists.
void EraseDirFiles(Files& files, const std::string& directory, const std::string& keepName);
IoStatus RemoveDir(Files& files, const std::string& path);

std::string WithTrailingSlash(const std::string& path);
// A key under which paths naming the same entry compare equal: the resolved path; for a path
// that does not exist (yet), its resolved directory and its name; else the path as given.
std::string PathKey(Files& files, const std::string& path);

// The resolved forms of directories, each found once. A directory whose last name is no link
// is its parent's resolved form and that name, known from one stat; any other is what the
// system resolves, an open, a read of the link the open made and a close. For the walks that
// resolve the directory of every base, thousands of directories of a few parents.
class ResolvedDirectories {
 public:
  explicit ResolvedDirectories(Platform& platform) : platform_(&platform) {}
  // The resolved form of dir; "" when it does not resolve.
  const std::string& Of(const std::string& dir);

 private:
  Platform* platform_;
  std::unordered_map<std::string, std::string> resolved_;
};

// "UNABLE TO WRITE " and the upper-cased last name of path (a trailing "/" dropped): the line
// that names a file or directory whose change could not be stored.
std::string WriteErrorLine(const std::string& path);
std::string StripExtension(const std::string& name);

// Sets the modification time from a packed DOS date-time; the access time becomes now.
bool SetFileDosDateTime(Files& files, const std::string& name, uint32_t dosDateTime);

}  // namespace tarpon

#endif  // TARPON_FILES_FILE_IO_H_
