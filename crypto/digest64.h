// A fast 64-bit digest of file contents, for telling whether a file still holds the bytes the
// run left in it. Not a cryptographic hash: it guards against accidents and against changes
// that keep a file's size and times, not against someone who crafts bytes to match it.
//
// Eight lanes each take one 8-byte little-endian word of every 64-byte stripe (multiply,
// rotate, multiply), eight independent chains a processor runs side by side; the lanes, the
// length and the bytes after the last whole stripe are then folded together and mixed.
// Streaming gives the same value as one call over the whole input.
#ifndef TARPON_CRYPTO_DIGEST64_H_
#define TARPON_CRYPTO_DIGEST64_H_

#include <cstddef>
#include <cstdint>

namespace tarpon {

class Digest64 {
 public:
  Digest64();
  void Update(const uint8_t* data, size_t length);
  uint64_t Value() const;

 private:
  static constexpr int kLanes = 8;
  static constexpr size_t kStripe = 8 * kLanes;
  void Stripe(const uint8_t* stripe);

  uint64_t lanes_[kLanes];
  uint64_t length_ = 0;
  uint8_t pending_[kStripe];
  size_t pendingSize_ = 0;
};

// The digest of one buffer.
uint64_t Digest64Of(const uint8_t* data, size_t length);

}  // namespace tarpon

#endif  // TARPON_CRYPTO_DIGEST64_H_
