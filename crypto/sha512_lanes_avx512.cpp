// Eight SHA-512 lanes in the 64-bit elements of AVX-512F registers: the vector primitives of
// the shared body (sha512_lanes_body.h). Every function that uses the instructions carries
// the target attribute, so the rest of the program stays runnable on any x86-64; the caller
// runs this code only after the processor reported AVX-512F.
#include "crypto/sha512_lanes.h"

#if defined(__x86_64__)

// GCC 12 warns about the deliberately undefined pass-through operand inside its own
// rotation intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <utility>

#define TARPON_LANES_TARGET __attribute__((target("avx512f")))
#define TARPON_LANES_INLINE __attribute__((target("avx512f"), always_inline)) inline

namespace tarpon::sha512_lanes {
namespace {

using V = __m512i;
constexpr unsigned kLanes = 8;

TARPON_LANES_INLINE V Load(const uint64_t* p) { return _mm512_loadu_si512(p); }
TARPON_LANES_INLINE void Store(uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
TARPON_LANES_INLINE V Splat(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
TARPON_LANES_INLINE V Add(V a, V b) { return _mm512_add_epi64(a, b); }
TARPON_LANES_INLINE V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
template <int N>
TARPON_LANES_INLINE V Shr(V x) { return _mm512_srli_epi64(x, N); }
template <int N>
TARPON_LANES_INLINE V Rotr(V x) { return _mm512_ror_epi64(x, N); }

// Three-input logic through a truth table: 0x96 is a ^ b ^ c, 0xCA is a ? b : c (choice),
// 0xE8 the majority of a, b and c. The majority needs neither a ^ b nor b ^ c, so the body's
// computation of them is dead code here and drops out.
TARPON_LANES_INLINE V Xor3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
TARPON_LANES_INLINE V Choice(V e, V f, V g) { return _mm512_ternarylogic_epi64(e, f, g, 0xCA); }
TARPON_LANES_INLINE V Majority(V a, V b, V c, V, V) { return _mm512_ternarylogic_epi64(a, b, c, 0xE8); }

#include "crypto/sha512_lanes_body.h"

}  // namespace

const LaneEngine* Avx512Lanes() {
  static constexpr LaneEngine engine{kLanes, &Compress, &Iterate};
  return &engine;
}

}  // namespace tarpon::sha512_lanes

#else

namespace tarpon::sha512_lanes {
const LaneEngine* Avx512Lanes() { return nullptr; }
}  // namespace tarpon::sha512_lanes

#endif
