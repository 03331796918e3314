// Multi-buffer SHA-512: the compression function run over several independent messages at
// once, one message per 64-bit vector lane, and the PBKDF2-HMAC-SHA-512 iteration loop built
// on it. Internal to crypto/: hash.h offers the public interface.
//
// Lane-sliced layout: an array of W words for L lanes holds word i of lane j at [i * L + j],
// so that one vector load fetches word i of every lane. A chaining state is 8 such words, a
// message block 16 (big-endian words of the block, already converted to host order).
#ifndef TARPON_CRYPTO_SHA512_LANES_H_
#define TARPON_CRYPTO_SHA512_LANES_H_

#include <cstdint>

namespace tarpon::sha512_lanes {

constexpr unsigned kMaxLanes = 8;

inline constexpr uint64_t kInitial[8] = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

inline constexpr uint64_t kRound[80] = {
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

// The round constants repeated across kMaxLanes lanes, so that vector code adds them straight
// from memory instead of building each one. Defined out of line so that the compiler does not
// fold the values back into immediates.
struct SplatRoundTable {
  constexpr SplatRoundTable() {
    for (unsigned i = 0; i < 80; ++i) {
      for (unsigned j = 0; j < kMaxLanes; ++j) Words[i][j] = kRound[i];
    }
  }
  alignas(64) uint64_t Words[80][kMaxLanes] = {};
};
extern const SplatRoundTable kSplatRound;

// The words 8..15 of the one block that follows a 64-byte message after one 128-byte block
// (an HMAC pad): the end-of-message bit, zeros and the length, 192 bytes in bits.
inline constexpr uint64_t kAfterPadFill = 0x8000000000000000ULL;
inline constexpr uint64_t kAfterPadBits = (128 + 64) * 8;

struct LaneEngine {
  unsigned Lanes;
  // out := chain + rounds(chain, block), lane by lane (8, 16 and 8 words). out must not
  // overlap chain or block.
  void (*Compress)(const uint64_t* chain, const uint64_t* block, uint64_t* out);
  // Runs count PBKDF2 iterations from U_k in u: each computes U_k+1 = HMAC(U_k) from the
  // chaining states after the inner and the outer pad (inner, outer) and XORs it into t.
  // u ends holding the last U. All four arrays hold 8 words per lane.
  void (*Iterate)(const uint64_t* inner, const uint64_t* outer, uint64_t* u, uint64_t* t,
                  int32_t count);
};

// One lane, plain 64-bit arithmetic: runs everywhere.
const LaneEngine& ScalarLanes();
// Four lanes with AVX2 and eight with AVX-512F, or nullptr when this build has no such code
// (not an x86-64 build). Whether the processor runs them is for the caller to check.
const LaneEngine* Avx2Lanes();
const LaneEngine* Avx512Lanes();

}  // namespace tarpon::sha512_lanes

#endif  // TARPON_CRYPTO_SHA512_LANES_H_
