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

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

class UserIndex;  // convert/last_read.h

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

// The new records of users first .. first + n - 1 (0-based positions in users) of one message
// base, given its 640-byte legacy record, into out (n * 6 bytes, every byte written).
// oldEntries holds the whole records of the base's old scan file: record u belongs to the user
// at position u, and a user past its end has no old record. A ScanDefault1 or ScanDefault2 of 2
// always wins; otherwise a user gets the old value, or the base's value when there is no old
// record.
void BuildMessageEntries(const uint8_t* base, const UserIndex& users,
                         const std::vector<uint8_t>& oldEntries, size_t first, size_t n,
                         uint8_t* out);
// The same for a file base, given its 495-byte legacy record (out: n * 9 bytes). A user with an
// old record keeps its ScanMode and ScanDate unchanged; one without gets the base's ScanDefault,
// lowered from 2 to 1, and the date now.
void BuildFileEntries(const uint8_t* base, const UserIndex& users,
                      const std::vector<uint8_t>& oldEntries, uint32_t now, size_t first,
                      size_t n, uint8_t* out);

// Reads at most limit whole records of size bytes of the old scan file at path into entries
// (resized to the records read). A file that cannot be opened holds no records; false only on a
// read error of a file that opened.
[[nodiscard]] bool LoadOldScanEntries(Files& files, const std::string& path, uint32_t size, size_t limit,
                                      std::vector<uint8_t>& entries);

// The 1.12 A19 step: every base's scan file rewritten in the new form; the complete new files
// replace the old ones together (earlier, only when a later base shares a scan file). False when
// users.dat, mbases.dat, fbases.dat or an old scan file that opened cannot be read, or when
// opening one of the three fails (nothing is printed after the progress text then), and when a
// base's new file cannot be fully written ("UNABLE TO WRITE " and its upper-cased name); the old
// files not yet replaced are then kept and no ".newscn" is left. A
// ".newscn" that cannot be created is reported with "CANNOT CREATE NEW SCAN FILE", that base
// keeps its old file and the next base follows. The files are read and written on the calling
// thread in base order while the new records of the bases read ahead are computed on the run's
// workers (support/worker_pool.h), so the files written do not depend on their number.
[[nodiscard]] bool UpdateScanSettings(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_SCAN_SETTINGS_H_
