// The source of password salts of a run: SHA-512 over a 64-byte seed from the operating
// system's entropy source and a block counter, so its bytes are unpredictable without the seed
// and never repeat within a run. A run holds one and hands it to the password upgrade.
#ifndef TARPON_CRYPTO_SALT_SOURCE_H_
#define TARPON_CRYPTO_SALT_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tarpon {

class SaltSource {
 public:
  // Seeds from platform's entropy source.
  explicit SaltSource(Platform& platform) : platform_(platform) {}
  ~SaltSource();
  SaltSource(const SaltSource&) = delete;
  SaltSource& operator=(const SaltSource&) = delete;

  // Fills salt with count bytes, each uniform over 0..254 (255 never occurs). The source is
  // seeded from the operating system at its first draw and is never seeded with anything else:
  // false, salt untouched, when that seeding fails (the next draw asks again).
  [[nodiscard]] bool Draw(uint8_t* salt, size_t count);

 private:
  bool Seed();
  uint8_t NextByte();

  Platform& platform_;
  bool seeded_ = false;
  uint8_t seed_[64] = {};
  uint64_t counter_ = 0;
  uint8_t pool_[64] = {};
  size_t used_ = sizeof(pool_);
};

}  // namespace tarpon

#endif  // TARPON_CRYPTO_SALT_SOURCE_H_
