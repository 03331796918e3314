// Eight SHA-512 lanes in the 64-bit elements of AVX-512F registers. Every function that uses
// the instructions carries the target attribute, so the rest of the program stays runnable on
// any x86-64; the caller runs this code only after the processor reported AVX-512F.
#include "support/sha512_lanes.h"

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

#define TARPON_AVX512 __attribute__((target("avx512f")))
// The rounds are inlined whole: the working variables and the schedule then live in registers.
#define TARPON_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

namespace tarpon::sha512_lanes {
namespace {

using V = __m512i;
constexpr unsigned kLanes = 8;

TARPON_AVX512_INLINE V Load(const uint64_t* p) { return _mm512_loadu_si512(p); }
TARPON_AVX512_INLINE void Store(uint64_t* p, V v) { _mm512_storeu_si512(p, v); }
TARPON_AVX512_INLINE V Splat(uint64_t x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
TARPON_AVX512_INLINE V Add(V a, V b) { return _mm512_add_epi64(a, b); }
// Three-input logic through a truth table: 0x96 is a ^ b ^ c, 0xCA is a ? b : c (choice),
// 0xE8 the majority of a, b and c.
TARPON_AVX512_INLINE V Xor3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
TARPON_AVX512_INLINE V Choice(V e, V f, V g) { return _mm512_ternarylogic_epi64(e, f, g, 0xCA); }
TARPON_AVX512_INLINE V Majority(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0xE8); }

template <size_t I>
TARPON_AVX512_INLINE void Round(V (&s)[8], V (&w)[16]) {
  constexpr size_t a = (8 - I % 8) % 8, b = (a + 1) % 8, c = (a + 2) % 8, d = (a + 3) % 8;
  constexpr size_t e = (a + 4) % 8, f = (a + 5) % 8, g = (a + 6) % 8, h = (a + 7) % 8;
  if constexpr (I >= 16) {
    const V w15 = w[(I - 15) % 16], w2 = w[(I - 2) % 16];
    const V s0 = Xor3(_mm512_ror_epi64(w15, 1), _mm512_ror_epi64(w15, 8), _mm512_srli_epi64(w15, 7));
    const V s1 = Xor3(_mm512_ror_epi64(w2, 19), _mm512_ror_epi64(w2, 61), _mm512_srli_epi64(w2, 6));
    w[I % 16] = Add(Add(w[I % 16], s0), Add(s1, w[(I - 7) % 16]));
  }
  const V sum1 = Xor3(_mm512_ror_epi64(s[e], 14), _mm512_ror_epi64(s[e], 18), _mm512_ror_epi64(s[e], 41));
  const V t1 = Add(Add(s[h], sum1), Add(Choice(s[e], s[f], s[g]), Add(Load(kSplatRound.Words[I]), w[I % 16])));
  const V sum0 = Xor3(_mm512_ror_epi64(s[a], 28), _mm512_ror_epi64(s[a], 34), _mm512_ror_epi64(s[a], 39));
  s[d] = Add(s[d], t1);
  s[h] = Add(t1, Add(sum0, Majority(s[a], s[b], s[c])));
}

template <size_t... I>
TARPON_AVX512_INLINE void AllRounds(V (&s)[8], V (&w)[16], std::index_sequence<I...>) {
  (Round<I>(s, w), ...);
}

// out := chain + rounds(chain, w); w is consumed as the message schedule.
TARPON_AVX512_INLINE void Rounds(const V (&chain)[8], V (&w)[16], V (&out)[8]) {
  V s[8];
  for (int i = 0; i < 8; ++i) s[i] = chain[i];
  AllRounds(s, w, std::make_index_sequence<80>{});
  for (int i = 0; i < 8; ++i) out[i] = Add(chain[i], s[i]);
}

TARPON_AVX512 void Compress(const uint64_t* chain, const uint64_t* block, uint64_t* out) {
  V c[8], w[16], r[8];
  for (int i = 0; i < 8; ++i) c[i] = Load(chain + i * kLanes);
  for (int i = 0; i < 16; ++i) w[i] = Load(block + i * kLanes);
  Rounds(c, w, r);
  for (int i = 0; i < 8; ++i) Store(out + i * kLanes, r[i]);
}

// The block after a pad: the 64-byte digest and the constant end of the message.
TARPON_AVX512_INLINE void AfterPad(const V (&digest)[8], V (&w)[16]) {
  for (int i = 0; i < 8; ++i) w[i] = digest[i];
  w[8] = Splat(kAfterPadFill);
  for (int i = 9; i < 15; ++i) w[i] = _mm512_setzero_si512();
  w[15] = Splat(kAfterPadBits);
}

TARPON_AVX512 void Iterate(const uint64_t* inner, const uint64_t* outer, uint64_t* u, uint64_t* t,
                           int32_t count) {
  V in[8], out[8], uv[8], tv[8], h[8], w[16];
  for (int i = 0; i < 8; ++i) {
    in[i] = Load(inner + i * kLanes);
    out[i] = Load(outer + i * kLanes);
    uv[i] = Load(u + i * kLanes);
    tv[i] = Load(t + i * kLanes);
  }
  for (int32_t k = 0; k < count; ++k) {
    AfterPad(uv, w);
    Rounds(in, w, h);
    AfterPad(h, w);
    Rounds(out, w, uv);
    for (int i = 0; i < 8; ++i) tv[i] = _mm512_xor_si512(tv[i], uv[i]);
  }
  for (int i = 0; i < 8; ++i) {
    Store(u + i * kLanes, uv[i]);
    Store(t + i * kLanes, tv[i]);
  }
}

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
