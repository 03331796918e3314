// SHA-512 as FIPS 180-4 defines it: 128-byte blocks, big-endian 64-bit words, 80 rounds,
// the message completed with one 1 bit, zero bits and the 128-bit length in bits (5.1.2), the
// digest being the eight chaining values in big-endian byte order.
#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "support/hash.h"

namespace tarpon {
namespace {

// The chaining value before the first block; Sha512Start copies it in after clearing the state.
constexpr uint64_t kInitial[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// One constant per round, indexed by the full round number, unlike the schedule words, which are
// indexed modulo 16.
constexpr uint64_t kRound[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

inline uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v;
  // memcpy lets p have any alignment, which matters because Sha512Add compresses straight from the
  // caller's buffer.
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

inline void StoreBig64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Round I with the working variables a..h held in s[(0 - I) mod 8] .. s[(7 - I) mod 8], so
// the variables rotate by renaming instead of by seven moves per round. The message schedule
// lives in a 16-word ring.
template <size_t I>
inline void Round(uint64_t (&s)[8], uint64_t (&w)[16], const uint8_t* block) {
  // In round 0, a is s[0] and h is s[7]. In round 1, a is s[7], the slot round 0 just filled with
  // the new a, and e is s[3], the slot that received d + t1.
  constexpr size_t a = (8 - I % 8) % 8, b = (a + 1) % 8, c = (a + 2) % 8, d = (a + 3) % 8;
  constexpr size_t e = (a + 4) % 8, f = (a + 5) % 8, g = (a + 6) % 8, h = (a + 7) % 8;
  if constexpr (I < 16) {
    w[I] = LoadBig64(block + 8 * I);
  } else {
    const uint64_t w15 = w[(I - 15) % 16], w2 = w[(I - 2) % 16];
    const uint64_t s0 = std::rotr(w15, 1) ^ std::rotr(w15, 8) ^ (w15 >> 7);
    const uint64_t s1 = std::rotr(w2, 19) ^ std::rotr(w2, 61) ^ (w2 >> 6);
    // The slot still holds the word of 16 rounds ago, which the recurrence also needs, hence +=
    // and not =. Round 16 adds to w[0] terms from w[1], w[9] and w[14].
    w[I % 16] += s0 + s1 + w[(I - 7) % 16];
  }
  const uint64_t sum1 = std::rotr(s[e], 14) ^ std::rotr(s[e], 18) ^ std::rotr(s[e], 41);
  // Takes the bit of f where e is 1 and the bit of g where e is 0, without needing the complement
  // of e.
  const uint64_t choice = s[g] ^ (s[e] & (s[f] ^ s[g]));
  const uint64_t t1 = s[h] + sum1 + choice + kRound[I] + w[I % 16];
  const uint64_t sum0 = std::rotr(s[a], 28) ^ std::rotr(s[a], 34) ^ std::rotr(s[a], 39);
  const uint64_t majority = (s[a] & s[b]) | (s[c] & (s[a] | s[b]));
  // The old d slot becomes e of the next round and the old h slot becomes a; the other six values
  // stay where they are.
  s[d] += t1;
  s[h] = t1 + sum0 + majority;
}

// The comma fold runs the rounds strictly in ascending order, which they need because each reads
// the variables and schedule words left by earlier ones.
template <size_t... I>
inline void AllRounds(uint64_t (&s)[8], uint64_t (&w)[16], const uint8_t* block,
                      std::index_sequence<I...>) {
  (Round<I>(s, w, block), ...);
}

// Folds one 128-byte block into chain. The block is only read; the rounds work on copies because
// the old chaining value is needed again at the end.
void Compress(uint64_t (&chain)[8], const uint8_t* block) {
  uint64_t s[8];
  uint64_t w[16];
  for (int i = 0; i < 8; ++i) s[i] = chain[i];
  AllRounds(s, w, block, std::make_index_sequence<80>{});
  // 80 is a multiple of 8, so after the last round the renaming is back at its start and s[i]
  // lines up with chain[i].
  for (int i = 0; i < 8; ++i) chain[i] += s[i];
}

// Keeps the 128-bit message length in two halves. An unsigned sum smaller than its addend has
// wrapped: a low half of 2^64 - 8 plus 16 gives 8, so one is carried into the high half.
void CountBits(Sha512Context& ctx, uint64_t bits) {
  ctx.BitsLow += bits;
  if (ctx.BitsLow < bits) ++ctx.BitsHigh;
}

// Appends the byte that carries the end-of-message 1 bit, the zero fill and the length, then
// writes the digest. The working state is cleared afterwards.
void FinishWithPadByte(HashState& state, uint8_t* digest, uint8_t padByte) {
  Sha512Context& ctx = state.Sha512;
  // Sha512Add leaves Pending at 127 or less, so there is room for this byte.
  ctx.Block[ctx.Pending++] = padByte;
  // The length takes bytes 112 to 127. With 111 bytes pending, the pad byte makes 112 and one
  // block is enough; with 112 it makes 113, so this block is zero-filled and compressed and the
  // length goes into a second one.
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

// Must run before the first Sha512Add, and again before a state is reused, since finishing clears
// the chaining value along with the rest.
void Sha512Start(HashState& state) {
  state = HashState{};
  state.Sha512 = Sha512Context{};
  for (int i = 0; i < 8; ++i) state.Sha512.Chain[i] = kInitial[i];
}

// Accepts the message in pieces of any size. Between calls Block holds the Pending bytes, 0 to
// 127, that do not yet make a block. With 100 pending, 300 new bytes give 28 to fill the block,
// two blocks compressed directly from data, and 16 kept.
void Sha512Add(HashState& state, const uint8_t* data, int32_t length) {
  if (length <= 0 || data == nullptr) return;
  Sha512Context& ctx = state.Sha512;
  size_t left = static_cast<size_t>(length);
  // Counted before left is reduced, so the length covers bytes that are only buffered as well.
  CountBits(ctx, static_cast<uint64_t>(left) * 8);
  if (ctx.Pending != 0) {
    const size_t take = std::min<size_t>(left, 128 - ctx.Pending);
    std::memcpy(ctx.Block + ctx.Pending, data, take);
    ctx.Pending += static_cast<uint32_t>(take);
    data += take;
    left -= take;
    // The piece did not fill the block; falling through would overwrite Pending with left, which
    // is 0 here, and lose the buffered bytes.
    if (ctx.Pending < 128) return;
    Compress(ctx.Chain, ctx.Block);
    ctx.Pending = 0;
  }
  for (; left >= 128; left -= 128, data += 128) Compress(ctx.Chain, data);
  if (left != 0) std::memcpy(ctx.Block, data, left);
  ctx.Pending = static_cast<uint32_t>(left);
}

void Sha512Finish(HashState& state, uint8_t* digest) { FinishWithPadByte(state, digest, 0x80); }

// Finishes a message whose last 1 to 7 bits are the high bits of lastByte. For any other bitCount
// lastByte is ignored and the message ends on a whole byte.
void Sha512FinishBits(HashState& state, uint8_t* digest, uint8_t lastByte, int16_t bitCount) {
  if (bitCount < 1 || bitCount > 7) {
    Sha512Finish(state, digest);
    return;
  }
  const unsigned bits = static_cast<unsigned>(bitCount);
  // Keeps the top bits and drops the rest: for 3 bits, 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0
  // is the mask. The end bit below is then 0x80 >> 3 = 0x10, directly after the kept bits.
  const uint8_t kept = static_cast<uint8_t>(lastByte & (0xFF00u >> bits));
  // Has to precede the finish, which writes the bit count into the last block.
  CountBits(state.Sha512, bits);
  FinishWithPadByte(state, digest, static_cast<uint8_t>(kept | (0x80u >> bits)));
}

// One-shot form for up to 65535 bytes; digest receives 64 bytes.
void Sha512Digest(uint8_t* digest, const uint8_t* data, uint16_t length) {
  HashState state;
  Sha512Start(state);
  Sha512Add(state, data, length);
  Sha512Finish(state, digest);
}

}  // namespace tarpon
