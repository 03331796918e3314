// Streaming a record file through a conversion: old records in, new records out.
//
// The old file DataPath + OldName is read in whole records of OldSize bytes and every record is
// handed to Convert together with a zero-filled NewSize-byte buffer for the new record;
// the results are written in the same order to DataPath + NewName. Reads and writes go through
// large blocks, so memory stays bounded by the block buffers whatever the file size. A trailing
// partial record is never converted. The old file is never changed.
#ifndef TARPON_CONVERT_RECORD_STREAM_H_
#define TARPON_CONVERT_RECORD_STREAM_H_

#include <cstdint>
#include <functional>
#include <string>

namespace tarpon {

struct RecordFileConversion {
  std::string Progress;        // printed first, without a line end
  std::string OldName;         // file name in the data directory, for example "users.dat"
  std::string NewName;         // for example "users.new"
  uint32_t OldSize = 0;        // bytes per old record
  uint32_t NewSize = 0;        // bytes per new record
  std::string MissingText;     // the old file does not exist: printed, result true
  std::string OpenFailText;    // the old file exists but cannot be opened: result false
  std::string CreateFailText;  // the new file cannot be created: result false
  // Builds the new record from the old one; newRecord arrives zero-filled. Returning false
  // stops the conversion with ConvertFailText.
  std::function<bool(const uint8_t* oldRecord, uint8_t* newRecord)> Convert;
  std::string ConvertFailText;
};

// Runs the conversion and completes the progress line with "Success" or a message. A read or
// write error after the files were opened prints "UNABLE TO READ " + OLD NAME or "UNABLE TO
// WRITE " + NEW NAME (upper case), removes the incomplete new file and returns false.
[[nodiscard]] bool ConvertRecordFile(const RecordFileConversion& conversion);

}  // namespace tarpon

#endif  // TARPON_CONVERT_RECORD_STREAM_H_
