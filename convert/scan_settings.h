// Scan settings files, one per message base (Path + FileName + ".scn") and per file base
// (DataPath + FileName + ".scn"); flat arrays of little-endian records, no header.
//
//   message base, old (2 bytes, record n - 1 for user record n):  0 ScanMode1  1 ScanMode2
//   message base, 1.12 A19 (6 bytes, one per user record in users.dat order):
//                                               0 PermIndex int32  4 ScanMode1  5 ScanMode2
//   file base, old (5 bytes):                   0 ScanMode  1 ScanDate packed DOS date-time
//   file base, 1.12 A19 (9 bytes):              0 PermIndex  4 ScanMode  5 ScanDate
//
// The new form is written to ".newscn" beside the old file and moved over it when complete.
#ifndef TARPON_CONVERT_SCAN_SETTINGS_H_
#define TARPON_CONVERT_SCAN_SETTINGS_H_

#include <cstdint>

#include "support/record.h"

namespace tarpon {

namespace message_scan_old {
constexpr uint32_t kSize = 2;
constexpr Field ScanMode1{0, 1};
constexpr Field ScanMode2{1, 1};
constexpr Field kFields[] = {ScanMode1, ScanMode2};
static_assert(FieldsTile(kFields, kSize));
}  // namespace message_scan_old

namespace message_scan_a19 {
constexpr uint32_t kSize = 6;
constexpr Field PermIndex{0, 4};
constexpr Field ScanMode1{4, 1};
constexpr Field ScanMode2{5, 1};
constexpr Field kFields[] = {PermIndex, ScanMode1, ScanMode2};
static_assert(FieldsTile(kFields, kSize));
}  // namespace message_scan_a19

namespace file_scan_old {
constexpr uint32_t kSize = 5;
constexpr Field ScanMode{0, 1};
constexpr Field ScanDate{1, 4};
constexpr Field kFields[] = {ScanMode, ScanDate};
static_assert(FieldsTile(kFields, kSize));
}  // namespace file_scan_old

namespace file_scan_a19 {
constexpr uint32_t kSize = 9;
constexpr Field PermIndex{0, 4};
constexpr Field ScanMode{4, 1};
constexpr Field ScanDate{5, 4};
constexpr Field kFields[] = {PermIndex, ScanMode, ScanDate};
static_assert(FieldsTile(kFields, kSize));
}  // namespace file_scan_a19

// A base value of 2: for a message base it overrides every user's value; for a file base it
// is lowered to 1 for users without an old record.
constexpr uint8_t kScanForced = 2;

struct MessageScan {
  uint8_t ScanMode1 = 0;
  uint8_t ScanMode2 = 0;
};

struct FileScan {
  uint8_t ScanMode = 0;
  uint32_t ScanDate = 0;
};

// The values of one user for a message base (640-byte legacy record), given the user's old
// 2-byte record or nullptr when the user has none.
MessageScan MessageScanFor(const uint8_t* base, const uint8_t* oldEntry);
// The values of one user for a file base (495-byte legacy record), given the old 5-byte record
// or nullptr; now is the date given to users without an old record.
FileScan FileScanFor(const uint8_t* base, const uint8_t* oldEntry, uint32_t now);

// The values of user number (1-based position in users.dat) read from the base's old scan file.
// A file that cannot be opened, or holds no record for the user, gives the start values.
MessageScan ReadMessageScan(const uint8_t* base, int32_t userNumber);
FileScan ReadFileScan(const uint8_t* base, int32_t userNumber);

// The 1.12 A19 step: every base's scan file rewritten in the new form. False when users.dat,
// mbases.dat or fbases.dat cannot be opened or read, or when a base's new file cannot be fully
// written (that base keeps its old file, the incomplete ".newscn" is removed); nothing is
// printed after the progress text then. A ".newscn" that cannot be created is reported with
// "CANNOT CREATE NEW SCAN FILE" and the next base follows.
[[nodiscard]] bool UpdateScanSettings();

}  // namespace tarpon

#endif  // TARPON_CONVERT_SCAN_SETTINGS_H_
