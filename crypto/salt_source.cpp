#include "crypto/salt_source.h"

#include <cstring>

#include "crypto/hash.h"
#include "platform/platform.h"
#include "support/record.h"

namespace tarpon {

SaltSource::~SaltSource() {
  // The seed would let anyone who reads this memory later recompute every salt of the run.
  volatile uint8_t* seed = seed_;
  for (size_t i = 0; i < sizeof(seed_); ++i) seed[i] = 0;
}

bool SaltSource::Seed() {
  uint8_t seed[sizeof(seed_)];
  if (platform_.Random(seed, sizeof(seed)) != 0) return false;
  std::memcpy(seed_, seed, sizeof(seed));
  std::memset(seed, 0, sizeof(seed));
  counter_ = 0;
  used_ = sizeof(pool_);
  seeded_ = true;
  return true;
}

uint8_t SaltSource::NextByte() {
  if (used_ == sizeof(pool_)) {
    uint8_t input[sizeof(seed_) + 8];
    std::memcpy(input, seed_, sizeof(seed_));
    Store64(input + sizeof(seed_), counter_++);
    Sha512Digest(pool_, input, sizeof(input));
    used_ = 0;
  }
  return pool_[used_++];
}

bool SaltSource::Draw(uint8_t* salt, size_t count) {
  if (!seeded_ && !Seed()) return false;
  for (size_t i = 0; i < count; ++i) {
    // Rejecting 255 keeps the 255 remaining values equally likely; a modulo would not.
    uint8_t b;
    do {
      b = NextByte();
    } while (b == 255);
    salt[i] = b;
  }
  return true;
}

}  // namespace tarpon
