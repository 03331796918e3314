/*
 * Computes a 64-bit value from bytes given in pieces of any size. Update passes each full 64-byte
 * stripe to Stripe, which advances the eight lanes, and keeps the remainder in pending_. Value
 * folds lanes, length and remainder into the result without changing them, so more data may
 * follow. Between calls pendingSize_ stays below 64.
 */
#include "crypto/digest64.h"

#include <bit>
#include <cstring>

namespace tarpon {
namespace {

// Odd constants with well-spread bits: the golden ratio's and two of a 64-bit mixer's.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMixA = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t kMixB = 0x94D049BB133111EBull;

// r must be 1 to 63, since a shift by 64 is undefined.
constexpr uint64_t Rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

uint64_t Round(uint64_t lane, uint64_t word) { return Rotate(lane + word * kMixA, 31) * kGolden; }

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= kMixA;
  x ^= x >> 27;
  x *= kMixB;
  return x ^ (x >> 31);
}

}  // namespace

Digest64::Digest64() {
  for (int i = 0; i < kLanes; ++i) lanes_[i] = kGolden * static_cast<uint64_t>(2 * i + 1) ^ kMixB;
}

void Digest64::Stripe(const uint8_t* stripe) {
  for (int i = 0; i < kLanes; ++i) lanes_[i] = Round(lanes_[i], Load64(stripe + 8 * i));
}

void Digest64::Update(const uint8_t* data, size_t length) {
  if (length == 0) return;  // data may be null then
  length_ += length;
  if (pendingSize_ > 0) {
    // With 60 bytes waiting and 10 arriving, 4 complete the stripe and 6 remain for the code
    // below.
    const size_t take = length < kStripe - pendingSize_ ? length : kStripe - pendingSize_;
    std::memcpy(pending_ + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    length -= take;
    // Without this return the copy at the end would overwrite the bytes still waiting.
    if (pendingSize_ < kStripe) return;
    Stripe(pending_);
    pendingSize_ = 0;
  }
  for (; length >= kStripe; data += kStripe, length -= kStripe) Stripe(data);
  std::memcpy(pending_, data, length);
  pendingSize_ = length;
}

uint64_t Digest64::Value() const {
  uint64_t h = 0;
  // Each lane turns by its own amount, 1 to 50, so the sum depends on which lane holds a value.
  for (int i = 0; i < kLanes; ++i) h += Rotate(lanes_[i], 1 + 7 * i);
  for (uint64_t lane : lanes_) h = (h ^ Mix(lane)) * kGolden;
  h ^= length_ * kMixB;
  for (size_t i = 0; i < pendingSize_; ++i) h = Rotate(h ^ (pending_[i] * kGolden), 11) * kMixA;
  return Mix(h);
}

uint64_t Digest64Of(const uint8_t* data, size_t length) {
  Digest64 d;
  d.Update(data, length);
  return d.Value();
}

}  // namespace tarpon
