// The password upgrade of users.dat (1.12 layout) and the password block schemes.
//
// Password block (101 bytes, offset 8 of the user record): byte 0 the scheme. Scheme 0 and 1:
// bytes 1..100 the password characters (upper-cased for 0, as entered for 1), zero-filled.
// Scheme 2: bytes 1-4 the iteration count (u32 little-endian), 5-36 a 32-byte salt, 37-100
// the 64-byte PBKDF2-HMAC-SHA-512 key whose password is the 64-byte SHA-512 digest of the
// password characters.
#ifndef TARPON_CONVERT_PASSWORDS_H_
#define TARPON_CONVERT_PASSWORDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "installation/run_context.h"
#include "crypto/hash.h"
#include "crypto/salt_source.h"

namespace tarpon {

constexpr int32_t kPasswordIterations = 1000;  // what the upgrade derives with
constexpr uint32_t kPasswordSaltLength = 32;
constexpr uint32_t kPasswordKeyLength = 64;

constexpr uint32_t kPasswordBlockRecords = 256;  // records the upgrade reads, derives and writes at a time

// Fills the 101-byte block for the scheme from the password (a short string: at most 255
// characters are used). Schemes 0 and 1 store the first 100 characters (upper-cased for 0) and
// zero-fill the rest; scheme 2 draws a fresh salt from salts and stores the derived key.
// Returns true when the block was written. Returns false, leaving the block as it was, for an
// unknown scheme and when scheme 2 cannot draw a salt (no entropy from the operating system)
// or the derivation fails.
[[nodiscard]] bool SetPasswordBlock(uint8_t scheme, std::string_view password, uint8_t* block,
                                    int32_t iterations, SaltSource& salts);

// Upgrades one 1.12 user record (kUserRecordSize bytes; the buffers must not overlap): a
// record with a legacy password gets a scheme 2 block derived from that password upper-cased
// (ASCII letters only) with 1000 iterations, and its LegacyPassword becomes 16 zero bytes;
// any other record is copied byte for byte. False when the block could not be set.
[[nodiscard]] bool UpgradeUserPassword(const uint8_t* oldRecord, uint8_t* newRecord, SaltSource& salts);

// Upgrades every record of DataPath + "users.dat" as UpgradeUserPassword does into DataPath +
// "users.new", printing "Updating User records to 1.12 : " and the result. True on success and
// when there is no users.dat ("No database found"); false when users.dat cannot be opened,
// users.new cannot be created, a read or write fails, or no salt can be drawn (users.new is
// then removed, and every worker has ended). users.dat is never changed; running it again over
// its own output changes nothing. The salts are drawn from the run's source in record order
// before the keys are derived on the run's workers (larger counts than 1024 are taken as 1024),
// so the file written does not depend on their number or on the SHA-512 engine. blockRecords:
// the records read, derived and written at a time (0 is taken as 1). While it runs, standard
// error shows "Upgrading passwords: N of M users" (see support/progress.h).
[[nodiscard]] bool UpdateUserPasswords(const RunContext& run, uint32_t blockRecords = kPasswordBlockRecords);

// The threads the password upgrade derives keys on for a --jobs value (0: one per processor),
// before it takes no more than the file has records.
unsigned PasswordWorkers(Platform& platform, unsigned requested);
// The keys one thread derives at a time: two groups of the engine's lanes.
size_t PasswordBatch(Sha512Engine engine);

}  // namespace tarpon

#endif  // TARPON_CONVERT_PASSWORDS_H_
