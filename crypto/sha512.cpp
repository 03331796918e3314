// SHA-512 as FIPS 180-4 defines it: 128-byte blocks, big-endian 64-bit words, 80 rounds,
// the message completed with one 1 bit, zero bits and the 128-bit length in bits (5.1.2), the
// digest being the eight chaining values in big-endian byte order.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "crypto/hash.h"
#include "crypto/sha512_lanes.h"

namespace tarpon {
namespace {

using sha512_lanes::kInitial;
using sha512_lanes::kRound;

inline uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

inline void StoreBig64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Round I with the working variables a..h held in s[(0 - I) mod 8] .. s[(7 - I) mod 8], so
// the variables rotate by renaming instead of by seven moves per round. The message schedule
// lives in a 16-word ring; word I < 16 comes from load(I).
template <size_t I, class Load>
inline void Round(uint64_t (&s)[8], uint64_t (&w)[16], const Load& load) {
  constexpr size_t a = (8 - I % 8) % 8, b = (a + 1) % 8, c = (a + 2) % 8, d = (a + 3) % 8;
  constexpr size_t e = (a + 4) % 8, f = (a + 5) % 8, g = (a + 6) % 8, h = (a + 7) % 8;
  if constexpr (I < 16) {
    w[I] = load(I);
  } else {
    const uint64_t w15 = w[(I - 15) % 16], w2 = w[(I - 2) % 16];
    const uint64_t s0 = std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7);
    const uint64_t s1 = std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6);
    w[I % 16] += s0 + s1 + w[(I - 7) % 16];
  }
  const uint64_t sum1 = std::rotr(s[e], 14) ^ std::rotr(s[e], 18) ^ std::rotr(s[e], 41);
  const uint64_t choice = s[g] ^ (s[e] & (s[f] ^ s[g]));
  const uint64_t t1 = s[h] + sum1 + choice + kRound[I] + w[I % 16];
  const uint64_t sum0 = std::rotr(s[a], 28) ^ std::rotr(s[a], 34) ^ std::rotr(s[a], 39);
  const uint64_t majority = (s[a] & s[b]) | (s[c] & (s[a] | s[b]));
  s[d] += t1;
  s[h] = t1 + sum0 + majority;
}

template <class Load, size_t... I>
inline void AllRounds(uint64_t (&s)[8], uint64_t (&w)[16], const Load& load,
                      std::index_sequence<I...>) {
  (Round<I>(s, w, load), ...);
}

// out := chain + rounds(chain, block words from load); out may be chain itself.
template <class Load>
inline void CompressWith(const uint64_t* chain, const Load& load, uint64_t* out) {
  uint64_t s[8];
  uint64_t w[16];
  for (int i = 0; i < 8; ++i) s[i] = chain[i];
  AllRounds(s, w, load, std::make_index_sequence<80>{});
  for (int i = 0; i < 8; ++i) out[i] = chain[i] + s[i];
}

void Compress(uint64_t (&chain)[8], const uint8_t* block) {
  CompressWith(chain, [block](size_t i) { return LoadBig64(block + 8 * i); }, chain);
}

void CompressWords(const uint64_t* chain, const uint64_t* block, uint64_t* out) {
  CompressWith(chain, [block](size_t i) { return block[i]; }, out);
}

// The iterations of one lane: the block after each pad is the previous digest followed by
// constant words, so the loop needs neither byte conversions nor copies of hash states.
void IterateWords(const uint64_t* inner, const uint64_t* outer, uint64_t* u, uint64_t* t,
                  int32_t count) {
  const auto after = [](const uint64_t* digest) {
    return [digest](size_t i) {
      if (i < 8) return digest[i];
      if (i == 8) return sha512_lanes::kAfterPadFill;
      return i == 15 ? sha512_lanes::kAfterPadBits : uint64_t{0};
    };
  };
  uint64_t h[8];
  for (int32_t k = 0; k < count; ++k) {
    CompressWith(inner, after(u), h);
    CompressWith(outer, after(h), u);
    for (int i = 0; i < 8; ++i) t[i] ^= u[i];
  }
}

void CountBits(Sha512Context& ctx, uint64_t bits) {
  ctx.BitsLow += bits;
  if (ctx.BitsLow < bits) ++ctx.BitsHigh;
}

// Appends the byte that carries the end-of-message 1 bit, the zero fill and the length, then
// writes the digest. The working state is cleared afterwards.
void FinishWithPadByte(HashState& state, uint8_t* digest, uint8_t padByte) {
  Sha512Context& ctx = state.Sha512;
  ctx.Block[ctx.Pending++] = padByte;
  if (ctx.Pending > 112) {
    std::memset(ctx.Block + ctx.Pending, 0, 128 - ctx.Pending);
    Compress(ctx.Chain, ctx.Block);
    ctx.Pending = 0;
  }
  std::memset(ctx.Block + ctx.Pending, 0, 112 - ctx.Pending);
  StoreBig64(ctx.Block + 112, ctx.BitsHigh);
  StoreBig64(ctx.Block + 120, ctx.BitsLow);
  Compress(ctx.Chain, ctx.Block);
  for (int i = 0; i < 8; ++i) StoreBig64(digest + 8 * i, ctx.Chain[i]);
  // Start cleared the whole area and SHA-512 touches only its context, so clearing the
  // context leaves the whole state cleared.
  ctx = Sha512Context{};
}

}  // namespace

namespace sha512_lanes {

const LaneEngine& ScalarLanes() {
  static constexpr LaneEngine engine{1, &CompressWords, &IterateWords};
  return engine;
}

}  // namespace sha512_lanes

void Sha512Start(HashState& state) {
  state = HashState{};
  state.Sha512 = Sha512Context{};
  for (int i = 0; i < 8; ++i) state.Sha512.Chain[i] = kInitial[i];
}

void Sha512Add(HashState& state, const uint8_t* data, int32_t length) {
  if (length <= 0 || data == nullptr) return;
  Sha512Context& ctx = state.Sha512;
  size_t left = static_cast<size_t>(length);
  CountBits(ctx, static_cast<uint64_t>(left) * 8);
  if (ctx.Pending != 0) {
    const size_t take = std::min<size_t>(left, 128 - ctx.Pending);
    std::memcpy(ctx.Block + ctx.Pending, data, take);
    ctx.Pending += static_cast<uint32_t>(take);
    data += take;
    left -= take;
    if (ctx.Pending < 128) return;
    Compress(ctx.Chain, ctx.Block);
    ctx.Pending = 0;
  }
  for (; left >= 128; left -= 128, data += 128) Compress(ctx.Chain, data);
  if (left != 0) std::memcpy(ctx.Block, data, left);
  ctx.Pending = static_cast<uint32_t>(left);
}

void Sha512Finish(HashState& state, uint8_t* digest) { FinishWithPadByte(state, digest, 0x80); }

void Sha512FinishBits(HashState& state, uint8_t* digest, uint8_t lastByte, int16_t bitCount) {
  if (bitCount < 1 || bitCount > 7) {
    Sha512Finish(state, digest);
    return;
  }
  const unsigned bits = static_cast<unsigned>(bitCount);
  const uint8_t kept = static_cast<uint8_t>(lastByte & (0xFF00u >> bits));
  CountBits(state.Sha512, bits);
  FinishWithPadByte(state, digest, static_cast<uint8_t>(kept | (0x80u >> bits)));
}

void Sha512Digest(uint8_t* digest, const uint8_t* data, uint16_t length) {
  HashState state;
  Sha512Start(state);
  Sha512Add(state, data, length);
  Sha512Finish(state, digest);
}

}  // namespace tarpon
