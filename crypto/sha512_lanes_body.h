// The SHA-512 message schedule, rounds and compression over one vector of lanes, and the
// PBKDF2 iteration loop on them, written once over a small set of vector primitives. Each
// lane file (sha512_lanes_avx2.cpp, sha512_lanes_avx512.cpp) includes this header inside its
// own anonymous namespace within tarpon::sha512_lanes, after it has included <cstddef> and
// <utility> and defined:
//
//   TARPON_LANES_TARGET     the target attribute of its instruction set
//   TARPON_LANES_INLINE     the same with always_inline: the rounds are inlined whole, so the
//                           working variables and the schedule live in registers
//   V, kLanes               the vector type and the number of 64-bit lanes it holds
//   Load(p), Store(p, v)    kLanes words from and to memory, any alignment
//   Splat(x)                x in every lane
//   Add(a, b)               lane by lane, modulo 2^64
//   Xor(a, b), Xor3(a, b, c)
//   Shr<N>(x), Rotr<N>(x)   shift and rotation right by N bits, 0 < N < 64
//   Choice(e, f, g)         the bits of f where e has a 1, of g where it has a 0
//   Majority(a, b, c, ab, bc)
//                           the majority of a, b and c, given ab = a ^ b and bc = b ^ c: an
//                           instruction set without three-input logic then needs two
//                           operations, since ab is carried to the next round as its bc
//
// Every function below thereby carries the includer's target (an intrinsic that is inlined
// needs a caller compiled for its instruction set) and has internal linkage, so that the
// linker never takes code compiled for one instruction set for a call made from another.
// The includer's own engine is {kLanes, &Compress, &Iterate}.
#ifndef TARPON_CRYPTO_SHA512_LANES_BODY_H_
#define TARPON_CRYPTO_SHA512_LANES_BODY_H_

#if !defined(TARPON_LANES_TARGET) || !defined(TARPON_LANES_INLINE)
#error "define the target attributes of the lane file before including its body"
#endif

// The working variables and, carried from round to round, a ^ b of the round before: it is
// b ^ c of this round.
struct Work {
  V s[8];
  V bc;
};

// Round I renames the working variables instead of moving them: a is s[(8 - I % 8) % 8].
template <size_t I>
TARPON_LANES_INLINE void Round(Work& x, V (&w)[16]) {
  V(&s)[8] = x.s;
  constexpr size_t a = (8 - I % 8) % 8, b = (a + 1) % 8, c = (a + 2) % 8, d = (a + 3) % 8;
  constexpr size_t e = (a + 4) % 8, f = (a + 5) % 8, g = (a + 6) % 8, h = (a + 7) % 8;
  if constexpr (I >= 16) {
    const V w15 = w[(I - 15) % 16], w2 = w[(I - 2) % 16];
    const V s0 = Xor3(Rotr<1>(w15), Rotr<8>(w15), Shr<7>(w15));
    const V s1 = Xor3(Rotr<19>(w2), Rotr<61>(w2), Shr<6>(w2));
    w[I % 16] = Add(Add(w[I % 16], s0), Add(s1, w[(I - 7) % 16]));
  }
  const V sum1 = Xor3(Rotr<14>(s[e]), Rotr<18>(s[e]), Rotr<41>(s[e]));
  const V t1 = Add(Add(s[h], sum1), Add(Choice(s[e], s[f], s[g]), Add(Load(kSplatRound.Words[I]), w[I % 16])));
  const V sum0 = Xor3(Rotr<28>(s[a]), Rotr<34>(s[a]), Rotr<39>(s[a]));
  const V ab = Xor(s[a], s[b]);
  s[d] = Add(s[d], t1);
  s[h] = Add(t1, Add(sum0, Majority(s[a], s[b], s[c], ab, x.bc)));
  x.bc = ab;
}

template <size_t... I>
TARPON_LANES_INLINE void AllRounds(Work& x, V (&w)[16], std::index_sequence<I...>) {
  (Round<I>(x, w), ...);
}

// out := chain + rounds(chain, w); w is consumed as the message schedule.
TARPON_LANES_INLINE void Rounds(const V (&chain)[8], V (&w)[16], V (&out)[8]) {
  Work x;
  for (int i = 0; i < 8; ++i) x.s[i] = chain[i];
  x.bc = Xor(chain[1], chain[2]);
  AllRounds(x, w, std::make_index_sequence<80>{});
  for (int i = 0; i < 8; ++i) out[i] = Add(chain[i], x.s[i]);
}

TARPON_LANES_TARGET void Compress(const uint64_t* chain, const uint64_t* block, uint64_t* out) {
  V c[8], w[16], r[8];
  for (int i = 0; i < 8; ++i) c[i] = Load(chain + i * kLanes);
  for (int i = 0; i < 16; ++i) w[i] = Load(block + i * kLanes);
  Rounds(c, w, r);
  for (int i = 0; i < 8; ++i) Store(out + i * kLanes, r[i]);
}

// The block after a pad: the 64-byte digest and the constant end of the message.
TARPON_LANES_INLINE void AfterPad(const V (&digest)[8], V (&w)[16]) {
  for (int i = 0; i < 8; ++i) w[i] = digest[i];
  w[8] = Splat(kAfterPadFill);
  for (int i = 9; i < 15; ++i) w[i] = Splat(0);
  w[15] = Splat(kAfterPadBits);
}

TARPON_LANES_TARGET void Iterate(const uint64_t* inner, const uint64_t* outer, uint64_t* u, uint64_t* t,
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

#endif  // TARPON_CRYPTO_SHA512_LANES_BODY_H_
