// Four SHA-512 lanes in the 64-bit elements of AVX2 registers. Every function that uses the
// instructions carries the target attribute, so the rest of the program stays runnable on any
// x86-64; the caller runs this code only after the processor reported AVX2.
#include "support/sha512_lanes.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <utility>

#define TARPON_AVX2 __attribute__((target("avx2")))
// The rounds are inlined whole: the working variables and the schedule then live in registers.
#define TARPON_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace tarpon::sha512_lanes {
namespace {

using V = __m256i;
constexpr unsigned kLanes = 4;

TARPON_AVX2_INLINE V Load(const uint64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
TARPON_AVX2_INLINE void Store(uint64_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
TARPON_AVX2_INLINE V Splat(uint64_t x) { return _mm256_set1_epi64x(static_cast<long long>(x)); }
TARPON_AVX2_INLINE V Add(V a, V b) { return _mm256_add_epi64(a, b); }
TARPON_AVX2_INLINE V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
template <int N>
TARPON_AVX2_INLINE V Shr(V x) { return _mm256_srli_epi64(x, N); }
template <int N>
TARPON_AVX2_INLINE V Shl(V x) { return _mm256_slli_epi64(x, N); }

// AVX2 has no 64-bit rotation: the three rotations of each sum are six shifts, XORed.
template <int A, int B, int C>
TARPON_AVX2_INLINE V RotrSum(V x) {
  return Xor(Xor(Xor(Shr<A>(x), Shl<64 - A>(x)), Xor(Shr<B>(x), Shl<64 - B>(x))),
             Xor(Shr<C>(x), Shl<64 - C>(x)));
}

// A rotation by 8 bits moves whole bytes: one shuffle.
TARPON_AVX2_INLINE V Rotr8(V x) {
  const V order = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4,
                                   5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
  return _mm256_shuffle_epi8(x, order);
}

// The working variables and, carried from round to round, a ^ b of the round before: it is
// b ^ c of this round, which makes the majority three operations.
struct Work {
  V s[8];
  V bc;
};

template <size_t I>
TARPON_AVX2_INLINE void Round(Work& x, V (&w)[16]) {
  V(&s)[8] = x.s;
  constexpr size_t a = (8 - I % 8) % 8, b = (a + 1) % 8, d = (a + 3) % 8;
  constexpr size_t e = (a + 4) % 8, f = (a + 5) % 8, g = (a + 6) % 8, h = (a + 7) % 8;
  if constexpr (I >= 16) {
    const V w15 = w[(I - 15) % 16], w2 = w[(I - 2) % 16];
    const V s0 = Xor(Xor(Shr<1>(w15), Shl<63>(w15)), Xor(Rotr8(w15), Shr<7>(w15)));
    const V s1 = Xor(Xor(Xor(Shr<19>(w2), Shl<45>(w2)), Xor(Shr<61>(w2), Shl<3>(w2))), Shr<6>(w2));
    w[I % 16] = Add(Add(w[I % 16], s0), Add(s1, w[(I - 7) % 16]));
  }
  const V choice = Xor(s[g], _mm256_and_si256(s[e], Xor(s[f], s[g])));
  const V t1 = Add(Add(s[h], RotrSum<14, 18, 41>(s[e])), Add(choice, Add(Load(kSplatRound.Words[I]), w[I % 16])));
  const V ab = Xor(s[a], s[b]);
  const V majority = Xor(s[b], _mm256_and_si256(ab, x.bc));
  x.bc = ab;
  s[d] = Add(s[d], t1);
  s[h] = Add(t1, Add(RotrSum<28, 34, 39>(s[a]), majority));
}

template <size_t... I>
TARPON_AVX2_INLINE void AllRounds(Work& x, V (&w)[16], std::index_sequence<I...>) {
  (Round<I>(x, w), ...);
}

// out := chain + rounds(chain, w); w is consumed as the message schedule.
TARPON_AVX2_INLINE void Rounds(const V (&chain)[8], V (&w)[16], V (&out)[8]) {
  Work x;
  for (int i = 0; i < 8; ++i) x.s[i] = chain[i];
  x.bc = Xor(chain[1], chain[2]);
  AllRounds(x, w, std::make_index_sequence<80>{});
  for (int i = 0; i < 8; ++i) out[i] = Add(chain[i], x.s[i]);
}

TARPON_AVX2 void Compress(const uint64_t* chain, const uint64_t* block, uint64_t* out) {
  V c[8], w[16], r[8];
  for (int i = 0; i < 8; ++i) c[i] = Load(chain + i * kLanes);
  for (int i = 0; i < 16; ++i) w[i] = Load(block + i * kLanes);
  Rounds(c, w, r);
  for (int i = 0; i < 8; ++i) Store(out + i * kLanes, r[i]);
}

// The block after a pad: the 64-byte digest and the constant end of the message.
TARPON_AVX2_INLINE void AfterPad(const V (&digest)[8], V (&w)[16]) {
  for (int i = 0; i < 8; ++i) w[i] = digest[i];
  w[8] = Splat(kAfterPadFill);
  for (int i = 9; i < 15; ++i) w[i] = _mm256_setzero_si256();
  w[15] = Splat(kAfterPadBits);
}

TARPON_AVX2 void Iterate(const uint64_t* inner, const uint64_t* outer, uint64_t* u, uint64_t* t,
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
    for (int i = 0; i < 8; ++i) tv[i] = Xor(tv[i], uv[i]);
  }
  for (int i = 0; i < 8; ++i) {
    Store(u + i * kLanes, uv[i]);
    Store(t + i * kLanes, tv[i]);
  }
}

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
