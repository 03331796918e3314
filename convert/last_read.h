// Last-read files of the message bases: Path + FileName + ".jlr" of every mbases.dat record, a
// flat array of 16-byte RecLastRead records, no header, little-endian:
//
//    0  UserCRC      uint32  kept
//    4  UserID       int32   user record number (1-based) before; that user's PermIndex after,
//                            or -1 when the user record cannot be read
//    8  LastReadMsg  uint32  kept
//   12  HighReadMsg  uint32  kept
//
// The files are rewritten in place; a trailing partial record is left as it was.
#ifndef TARPON_CONVERT_LAST_READ_H_
#define TARPON_CONVERT_LAST_READ_H_

#include <cstdint>
#include <vector>

#include "installation/run_context.h"
#include "files/file_io.h"
#include "support/record.h"

namespace tarpon {

namespace last_read_entry {
constexpr uint32_t kSize = 16;
constexpr Field UserCRC{0, 4};
constexpr Field UserID{4, 4};
constexpr Field LastReadMsg{8, 4};
constexpr Field HighReadMsg{12, 4};
constexpr Field kFields[] = {UserCRC, UserID, LastReadMsg, HighReadMsg};
static_assert(FieldsTile(kFields, kSize));
}  // namespace last_read_entry

constexpr int32_t kNoUser = -1;

// The PermIndex of every whole user record, in users.dat order: element n - 1 belongs to user
// record n. Looking a number up behaves as ReadUserRecord followed by reading PermIndex.
class UserIndex {
 public:
  // Reads the PermIndex of every whole record of the open users.dat, from its first record.
  // False on a read error; the records read before it stay in the index.
  [[nodiscard]] bool Load(FileHandle& users);
  // Opens the installation's DataPath + "users.dat" shared and loads it. A file that cannot be opened leaves the
  // index empty, so every lookup names no user. False when the file could not be fully read.
  bool LoadFrom(Files& files, const Installation& installation);
  // Loads the open users.dat as Load does, or takes the index an earlier step of the run loaded
  // from the same unchanged file (the run's memory); a whole load is kept for the later steps.
  [[nodiscard]] bool LoadForRun(const RunContext& run, FileHandle& users);

  // The PermIndex of user record number (1-based), or kNoUser when there is no such record.
  int32_t PermIndexOf(int64_t number) const;
  size_t Count() const { return permIndexes_.size(); }
  int32_t At(size_t i) const { return permIndexes_[i]; }

 private:
  std::vector<int32_t> permIndexes_;
};

// Reads user record number (1-based) of DataPath + "users.dat" into a 1536-byte buffer. True only
// when the file opened, the record exists and was read whole; a number below 1 names no record.
[[nodiscard]] bool ReadUserRecord(Files& files, const Installation& installation, int32_t number, uint8_t* buffer);

// Replaces UserID of one last-read record by the PermIndex its user record holds, or kNoUser.
void ConvertLastReadEntry(uint8_t* record, const UserIndex& users);

// The last-read conversion of the 1.10 A11 step: every .jlr of every message base rewritten in
// place. An error inside a file ends the work on that file; "DONE" ends the line in all cases.
// The files are read and written back on the calling thread in base order (a base that shares
// its file with an earlier one converts what that one wrote) while the records of the files read
// ahead are converted on the run's workers, so the result does not depend on their number.
void UpdateLastReadPointers(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_LAST_READ_H_
