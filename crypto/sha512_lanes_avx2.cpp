// Four SHA-512 lanes in the 64-bit elements of AVX2 registers: the vector primitives of the
// shared body (sha512_lanes_body.h). Every function that uses the instructions carries the
// target attribute, so the rest of the program stays runnable on any x86-64; the caller runs
// this code only after the processor reported AVX2.
#include "crypto/sha512_lanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <utility>

#define TARPON_LANES_TARGET __attribute__((target("avx2")))
#define TARPON_LANES_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace tarpon::sha512_lanes {
namespace {

using V = __m256i;
constexpr unsigned kLanes = 4;

TARPON_LANES_INLINE V Load(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
TARPON_LANES_INLINE void Store(uint64_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
TARPON_LANES_INLINE V Splat(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
TARPON_LANES_INLINE V Add(V a, V b) { return _mm256_add_epi64(a, b); }
TARPON_LANES_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
// The last two first: in the schedule they are the cheap terms (a shift, the one-shuffle
// rotation by 8), ready before the first.
TARPON_LANES_INLINE V Xor3(V a, V b, V c) { return Xor(a, Xor(b, c)); }
template <int N>
TARPON_LANES_INLINE V Shr(V x) { return _mm256_srli_epi64(x, N); }

// AVX2 has no 64-bit rotation: two shifts, XORed, except by 8 bits, which moves whole bytes
// and is one shuffle.
template <int N>
TARPON_LANES_INLINE V Rotr(V x) {
  if constexpr (N == 8) {
    const V order = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3,
                                     4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return _mm256_shuffle_epi8(x, order);
  } else {
    return Xor(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
  }
}

TARPON_LANES_INLINE V Choice(V e, V f, V g) { return Xor(g, _mm256_and_si256(e, Xor(f, g))); }
// b ^ ((a ^ b) & (b ^ c)): where b and c differ, a decides.
TARPON_LANES_INLINE V Majority(V, V b, V, V ab, V bc) { return Xor(b, _mm256_and_si256(ab, bc)); }

#include "crypto/sha512_lanes_body.h"

}  // namespace

const LaneEngine* Avx2Lanes() {
  static constexpr LaneEngine engine{kLanes, &Compress, &Iterate};
  return &engine;
}

}  // namespace tarpon::sha512_lanes

#else

namespace tarpon::sha512_lanes {
const LaneEngine* Avx2Lanes() { return nullptr; }
}  // namespace tarpon::sha512_lanes

#endif
