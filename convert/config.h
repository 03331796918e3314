// The conversions of the system configuration record in tarpon.dat (layouts in
// config_layout.h).
//
// Every procedure reads the record from tarpon.dat in the current directory (the installation
// root), never from the driver's in-memory header, and writes it back in place: the new record
// is built in memory, the bytes beyond the old end of the file are written first (so running
// out of space leaves the old record whole), then the record over position 0; only after every
// write has succeeded is the file cut to the record's size. A file shorter than the 5282-byte
// record is read as far as it goes and the rest of the record counts as zero.
#ifndef TARPON_CONVERT_CONFIG_H_
#define TARPON_CONVERT_CONFIG_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert/config_layout.h"
#include "files/files.h"
#include "files/io_status.h"
#include "support/console.h"

namespace tarpon {

using ConfigRecord5282 = std::array<uint8_t, config_5282::kSize>;
using ConfigRecord8192 = std::array<uint8_t, config_8192::kSize>;

// Messages completing a progress line when tarpon.dat fails.
constexpr const char* kConfigOpenFailText = "CANNOT OPEN TARPON.DAT";
constexpr const char* kConfigReadFailText = "UNABLE TO READ TARPON.DAT";
constexpr const char* kConfigWriteFailText = "UNABLE TO WRITE TARPON.DAT";

// The failure of a rewrite of tarpon.dat: one of the messages above with the status behind it,
// or an empty Text (and a success) when there was none.
struct ConfigFailure {
  std::string_view Text;
  IoStatus Status;
};

// Prints the message of failure; after a failed write the line that says why follows it.
void PrintConfigFailure(Console& out, const ConfigFailure& failure);

// The default "YYYY.MM.DD HH:II:SS" slot: both bytes 0, 9, 1000, 1, then the pattern; the 35
// bytes are written whole, zero after the pattern's text.
void SetConfigSlotDefaults(uint8_t* slot);

// Pure changes of the 5282-byte record, in place. Fields outside each list keep their bytes;
// strings are changed by their length byte and characters only.
//   A37: ConfigValue2 0; bytes 2586-2795, 1137-1157, 4391-4412, 4414-4435, 4471-4503,
//        4639-4645, 4735-4765, 4883-5281 zero; byte 4525 0; string 4558 := string 503;
//        byte 4727 1, byte 4728 0.
//   A39: the four slots get their defaults; byte 4124 50; byte 4883 1, byte 4884 7, bytes
//        4885-4888 zero, the 32-bit integer at 4889 1000.
//   A43: the slot defaults; byte 4124 50; ThemePath := RootPath + "themes/" (cut to 80);
//        DefaultTheme lower-cased (ASCII letters).
//   A44: byte 0 of each slot := 1.
void ApplyConfigChangesA37(ConfigRecord5282& rec);
void ApplyConfigChangesA39(ConfigRecord5282& rec);
void ApplyConfigChangesA43(ConfigRecord5282& rec);
void ApplyConfigChangesA44(ConfigRecord5282& rec);

// Builds the 8192-byte record from the 5282-byte one. Every byte of out is set: fields the
// conversion does not fill, and the bytes after each string's text, are zero.
void ConvertConfigA46(const ConfigRecord5282& old, ConfigRecord8192& out);

// The 1.12 A37, A39 and A43 steps. Each opens tarpon.dat with SharedReadWrite (66), prints its
// progress text, converts the record and completes the line with "Success" (a success) or an
// upper-case message naming TARPON.DAT (the status of the failure). tarpon.dat is exactly 5282
// bytes long after success; after a failure it holds its old length.
IoStatus UpdateConfigA37(Files& files, Console& out);
IoStatus UpdateConfigA39(Files& files, Console& out);
IoStatus UpdateConfigA43(Files& files, Console& out);

// The configuration part of the 1.12 A44 step: opens tarpon.dat with SharedReadWrite, sets
// byte 0 of each slot to 1 and writes the 5282 bytes back at position 0 without cutting the
// file. Prints nothing: returns the failure (kConfigOpenFailText, kConfigReadFailText or
// kConfigWriteFailText), or an empty text on success. The group procedure prints the progress
// text and then "Done" or that message (and ends the step then).
[[nodiscard]] ConfigFailure UpdateConfigA44(Files& files);

// The 1.12 A46 step: opens tarpon.dat with SharedReadWrite, prints its progress text, rewrites
// tarpon.dat as the 8192-byte record (exactly 8192 bytes long afterwards) and completes the
// line with "Success" (a success) or an upper-case message naming TARPON.DAT (the failure).
IoStatus UpdateConfigA46(Files& files, Console& out);

}  // namespace tarpon

#endif  // TARPON_CONVERT_CONFIG_H_
