// A small, fully defined pseudo-random generator for sample installations (splitmix64), so
// that the content written for a seed is the same on every platform and standard library.
#ifndef TARPON_TOOLS_SAMPLE_RANDOM_H_
#define TARPON_TOOLS_SAMPLE_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace tarpon::sample {

// The splitmix64 finaliser: a bijective mix of 64 bits.
constexpr uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

class SampleRandom {
 public:
  explicit SampleRandom(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix64(state_);
  }
  // A value in 0..n-1 (0 when n is 0). The slight modulo bias does not matter for samples.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
  // A value in lo..hi, both included.
  int32_t Range(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
  }
  bool Percent(uint32_t percent) { return Below(100) < percent; }
  uint8_t Byte() { return static_cast<uint8_t>(Next()); }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(static_cast<uint32_t>(N))];
  }

 private:
  uint64_t state_;
};

// The generator of one item of the sample: every (kind, index) pair gets a stream of its own,
// so any item can be rebuilt alone, in any order, from the seed.
inline SampleRandom StreamFor(uint64_t seed, uint64_t kind, uint64_t index) {
  return SampleRandom(Mix64(seed ^ Mix64((kind << 40) ^ index ^ 0x5DEECE66Dull)));
}

// One value for (kind, a, b) without a stream: used for the per-user entries of scan files,
// of which a large sample has hundreds of millions.
inline uint64_t HashFor(uint64_t seed, uint64_t kind, uint64_t a, uint64_t b) {
  return Mix64(Mix64(seed ^ (kind << 56) ^ a) ^ (b * 0x9E3779B97F4A7C15ull));
}

}  // namespace tarpon::sample

#endif  // TARPON_TOOLS_SAMPLE_RANDOM_H_
