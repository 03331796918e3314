// Streaming a record file through a conversion: old records in, new records out.
//
// The old file is read in whole records of OldSize bytes and every record is handed to Convert
// together with a zero-filled NewSize-byte buffer for the new record; the results are written
// in the same order to the new file. Reads and writes go through large blocks, so memory stays
// bounded by the block buffers whatever the file size. A trailing partial record is never
// converted. The old file is only changed when the caller asks for it to be replaced.
#ifndef TARPON_CONVERT_RECORD_STREAM_H_
#define TARPON_CONVERT_RECORD_STREAM_H_

#include <cstdint>
#include <functional>
#include <string>

#include "files/io_status.h"
#include "installation/run_context.h"

namespace tarpon {

class WorkerPool;  // support/worker_pool.h

// Builds the new record from the old one; newRecord arrives zero-filled. Returning false stops
// the stream. Called once per whole record, in file order, so a counter held by the function
// numbers the records from the first.
using RecordConversion = std::function<bool(const uint8_t* oldRecord, uint8_t* newRecord)>;

struct RecordStream {
  std::string OldPath;   // the file read, opened with SharedReadWrite
  std::string NewPath;   // created or truncated
  uint32_t OldSize = 0;  // bytes per old record
  uint32_t NewSize = 0;  // bytes per new record
  RecordConversion Convert;
  // After a complete stream, the old file is erased and the new one moved onto its name with
  // the rename-or-copy move; the results of both are not examined.
  bool ReplaceOld = false;
  // When set, Convert keeps no state between records: the records of a large file are
  // converted on this pool, each block of about 1 MiB in parts.
  WorkerPool* Pool = nullptr;
  // Where a long stream shows its progress line ("Converting users.dat: 45,000 of 100,000
  // records (45%, about 3 s left)"), named by Progress; none when null.
  Console* ProgressConsole = nullptr;
  std::string Progress;
};

// How a stream ended. Only Done leaves a new file; after any other outcome the old file is as
// it was and no new file remains (an incomplete one is removed).
enum class StreamOutcome {
  Done,           // every whole record converted and the new file closed whole
  OldMissing,     // the old file does not exist
  OldNotOpened,   // the old file exists but cannot be opened
  NewNotCreated,  // the new file cannot be created
  ReadFailed,     // a read of the old file failed
  WriteFailed,    // a write of the new file, or its close, failed
  ConvertFailed,  // Convert returned false
  Interrupted,    // a stop signal came (Platform::StopSignal): the new file is gone
};

// Streams every whole record of the old file through Convert into the new file. Prints nothing.
// failure, when given, receives the status behind OldMissing, OldNotOpened, NewNotCreated,
// ReadFailed and WriteFailed.
[[nodiscard]] StreamOutcome StreamRecords(Files& files, const RecordStream& stream, IoStatus* failure = nullptr);

// A stream between two files of the data directory that reports on the progress line.
struct RecordFileConversion {
  std::string Progress;        // printed first, without a line end
  std::string OldName;         // file name in the data directory, for example "users.dat"
  std::string NewName;         // for example "users.new"
  uint32_t OldSize = 0;        // bytes per old record
  uint32_t NewSize = 0;        // bytes per new record
  std::string MissingText;     // the old file does not exist: printed, result true
  std::string OpenFailText;    // the old file exists but cannot be opened: result false
  std::string CreateFailText;  // the new file cannot be created: result false
  // As RecordStream::Convert; returning false stops the conversion with ConvertFailText.
  RecordConversion Convert;
  // Convert keeps no state between records, so records may be converted on the run's workers.
  bool Stateless = false;
  std::string ConvertFailText;
};

// Runs the conversion and completes the progress line with "Success" or a message. A read or
// write error after the files were opened prints "UNABLE TO READ " + OLD NAME or "UNABLE TO
// WRITE " + NEW NAME (upper case), removes the incomplete new file and returns false. The old
// file is never changed.
[[nodiscard]] bool ConvertRecordFile(const RunContext& run, const RecordFileConversion& conversion);

}  // namespace tarpon

#endif  // TARPON_CONVERT_RECORD_STREAM_H_
