// The choice of a multi-buffer SHA-512 engine, and digests and PBKDF2-HMAC-SHA-512 over
// several messages at once on its lanes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "crypto/hash.h"
#include "crypto/sha512_lanes.h"

namespace tarpon {

namespace sha512_lanes {
// Input is cut into groups of at most one message per lane, and each group runs through the
// compression function of a LaneEngine, with padding and byte order handled around it. HashLanes
// is the shared core: Sha512DigestBatch starts it from the initial chaining values,
// DeriveBlockLanes from the states after the inner pad. DeriveGroup computes the pad states once
// and reuses them for each output block. The choice kept in current serves CurrentSha512Engine and
// UseSha512Engine; the batch functions take their engine as an argument and fall back to scalar
// code when it is unavailable.
constinit const SplatRoundTable kSplatRound{};
}  // namespace sha512_lanes

namespace {

using sha512_lanes::kMaxLanes;
using sha512_lanes::LaneEngine;

constexpr size_t kBlock = 128;
constexpr size_t kDigest = 64;
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

// Outside x86-64 builds only the scalar engine passes. The explicit init lets the query work even
// before static constructors have run.
bool ProcessorRuns(Sha512Engine engine) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (engine == Sha512Engine::kAvx512) return __builtin_cpu_supports("avx512f");
  if (engine == Sha512Engine::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return engine == Sha512Engine::kScalar;
}

// The result is null for a vector engine this build has no code for, so callers test it before
// use.
const LaneEngine* CodeOf(Sha512Engine engine) {
  switch (engine) {
    case Sha512Engine::kAvx512:
      return sha512_lanes::Avx512Lanes();
    case Sha512Engine::kAvx2:
      return sha512_lanes::Avx2Lanes();
    case Sha512Engine::kScalar:
      break;
  }
  return &sha512_lanes::ScalarLanes();
}

// The lane code of an engine, the scalar one when the engine is not available.
const LaneEngine& LanesOf(Sha512Engine engine) {
  return Sha512EngineAvailable(engine) ? *CodeOf(engine) : sha512_lanes::ScalarLanes();
}

// Must differ from each engine's value cast to int, or that engine would be detected anew on each
// call.
constexpr int kUndecided = -1;
std::atomic<int> current{kUndecided};

uint64_t LoadBig64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}

void StoreBig64(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The padding takes at least 17 bytes, the 0x80 marker and a 16-byte length. So 111 bytes fit one
// block, (111 + 16) / 128 + 1 = 1, while 112 bytes need two; an empty message takes one.
size_t PaddedBlocks(size_t length) { return (length + 16) / kBlock + 1; }

// Block k of the padded message m (n bytes) that follows prefix bytes already hashed.
void PaddedBlock(const uint8_t* m, size_t n, uint64_t prefix, size_t k, uint8_t* out) {
  const size_t at = k * kBlock;
  std::memset(out, 0, kBlock);
  if (at < n) std::memcpy(out, m + at, std::min(kBlock, n - at));
  // The marker goes right after the last message byte, which may be in a block without the length:
  // for n = 120 it is byte 120 of block 0, and the length is in block 1. For n = 128 it opens
  // block 1.
  if (n >= at && n < at + kBlock) out[n - at] = 0x80;
  if (k + 1 == PaddedBlocks(n)) {
    // The 128-bit length counts bits, bytes * 8, so the top three bits of the byte count move into
    // the high word.
    const uint64_t bytes = prefix + n;
    StoreBig64(out + 112, bytes >> 61);
    StoreBig64(out + 120, bytes << 3);
  }
}

// The lanes of one call: lane-sliced words, word i of lane j at [i * lanes + j].
struct LaneWords {
  explicit LaneWords(unsigned lanes) : Lanes(lanes) {}
  uint64_t& At(unsigned word, unsigned lane) { return Words[word * Lanes + lane]; }
  unsigned Lanes;
  // Sized for the widest engine; a narrower one packs its words at the front with a stride of
  // Lanes. DeriveBlockLanes relies on the zero start for the words it does not set.
  uint64_t Words[16 * kMaxLanes] = {};
};

void Broadcast(LaneWords& state, const uint64_t* words) {
  for (unsigned i = 0; i < 8; ++i) {
    for (unsigned j = 0; j < state.Lanes; ++j) state.At(i, j) = words[i];
  }
}

// Continues the hash of each lane j < count over message j, after prefix bytes (a multiple
// of 128) already compressed into state. Lanes of different lengths run side by side; a lane
// whose message has ended keeps its state while the longer ones go on.
void HashLanes(const LaneEngine& e, LaneWords& state, uint64_t prefix,
               const uint8_t* const* messages, const size_t* lengths, unsigned count) {
  size_t most = 0;
  for (unsigned j = 0; j < count; ++j) most = std::max(most, PaddedBlocks(lengths[j]));
  LaneWords block(e.Lanes), next(e.Lanes);
  uint8_t bytes[kBlock];
  for (size_t k = 0; k < most; ++k) {
    for (unsigned j = 0; j < count; ++j) {
      if (k >= PaddedBlocks(lengths[j])) continue;
      PaddedBlock(messages[j], lengths[j], prefix, k, bytes);
      for (unsigned i = 0; i < 16; ++i) block.At(i, j) = LoadBig64(bytes + 8 * i);
    }
    // All lanes are compressed, including ended ones that still hold old block words. Writing to
    // next meets the engine's rule that out must not overlap chain, and lets the copy below skip
    // the ended lanes.
    e.Compress(state.Words, block.Words, next.Words);
    for (unsigned j = 0; j < count; ++j) {
      if (k >= PaddedBlocks(lengths[j])) continue;
      for (unsigned i = 0; i < 8; ++i) state.At(i, j) = next.At(i, j);
    }
  }
}

// length is the room left in the output, so the last block of a key may be cut: with 36 bytes
// left, only the first 36 of 64 are copied.
void StoreDigest(LaneWords& state, unsigned lane, uint8_t* out, size_t length) {
  uint8_t digest[kDigest];
  for (unsigned i = 0; i < 8; ++i) StoreBig64(digest + 8 * i, state.At(i, lane));
  std::memcpy(out, digest, std::min(length, kDigest));
}

// A password longer than a block is replaced by its digest (RFC 2104).
void HmacKeyBlock(const Pbkdf2Input& input, uint8_t* key) {
  std::memset(key, 0, kBlock);
  if (input.PasswordLength > kBlock) {
    const uint8_t* message = input.Password;
    Sha512DigestBatch(Sha512Engine::kScalar, &message, &input.PasswordLength, 1, key);
  } else if (input.PasswordLength != 0) {
    std::memcpy(key, input.Password, input.PasswordLength);
  }
}

// The chaining states after the inner and the outer pad block of each lane's password.
void PadStates(const LaneEngine& e, const Pbkdf2Input* inputs, unsigned count, LaneWords& inner,
               LaneWords& outer) {
  LaneWords initial(e.Lanes), innerBlock(e.Lanes), outerBlock(e.Lanes);
  Broadcast(initial, sha512_lanes::kInitial);
  uint8_t key[kBlock];
  for (unsigned j = 0; j < count; ++j) {
    HmacKeyBlock(inputs[j], key);
    for (unsigned i = 0; i < 16; ++i) {
      const uint64_t word = LoadBig64(key + 8 * i);
      // The multiplication repeats the pad byte in all eight bytes of the word: 0x36 becomes
      // 0x3636363636363636.
      innerBlock.At(i, j) = word ^ (0x0101010101010101ULL * kInnerPad);
      outerBlock.At(i, j) = word ^ (0x0101010101010101ULL * kOuterPad);
    }
  }
  std::memset(key, 0, sizeof(key));
  e.Compress(initial.Words, innerBlock.Words, inner.Words);
  e.Compress(initial.Words, outerBlock.Words, outer.Words);
}

// T of output block `index` for each lane: U_1 from salt || INT(index), then the iterations.
void DeriveBlockLanes(const LaneEngine& e, const Pbkdf2Input* inputs, unsigned count,
                      const LaneWords& inner, const LaneWords& outer, int32_t iterations,
                      uint32_t index, LaneWords& t) {
  std::vector<uint8_t> salted[kMaxLanes];
  const uint8_t* messages[kMaxLanes];
  size_t lengths[kMaxLanes];
  for (unsigned j = 0; j < count; ++j) {
    salted[j].assign(inputs[j].Salt, inputs[j].Salt + inputs[j].SaltLength);
    for (int shift = 24; shift >= 0; shift -= 8) salted[j].push_back(static_cast<uint8_t>(index >> shift));
    messages[j] = salted[j].data();
    lengths[j] = salted[j].size();
  }
  // A copy is hashed on because inner is needed unchanged by the iterations. Passing kBlock as
  // prefix counts the pad block in the message length.
  LaneWords innerDigest = inner;
  HashLanes(e, innerDigest, kBlock, messages, lengths, count);
  LaneWords block(e.Lanes), u(e.Lanes);
  for (unsigned j = 0; j < e.Lanes; ++j) {
    for (unsigned i = 0; i < 8; ++i) block.At(i, j) = innerDigest.At(i, j);
    // The outer hash covers the pad block and a 64-byte digest, so its final block has a fixed
    // form: digest in words 0..7, marker in word 8, zeros in 9..14 and the bit count in word 15.
    block.At(8, j) = sha512_lanes::kAfterPadFill;
    block.At(15, j) = sha512_lanes::kAfterPadBits;
  }
  e.Compress(outer.Words, block.Words, u.Words);
  // U_1 is the first term of the XOR, so t starts as a copy of it and iterations - 1 rounds
  // remain; for a count of 1 the engine loop has nothing to do.
  t = u;
  e.Iterate(inner.Words, outer.Words, u.Words, t.Words, iterations - 1);
}

// Key j occupies keyLength bytes at keys + j * keyLength. Block numbers start at 1; for keyLength
// 100, block 1 fills bytes 0..63 of each key and block 2 bytes 64..99.
void DeriveGroup(const LaneEngine& e, const Pbkdf2Input* inputs, unsigned count,
                 int32_t iterations, uint8_t* keys, size_t keyLength) {
  LaneWords inner(e.Lanes), outer(e.Lanes), t(e.Lanes);
  PadStates(e, inputs, count, inner, outer);
  uint32_t index = 0;
  for (size_t written = 0; written < keyLength; written += kDigest) {
    DeriveBlockLanes(e, inputs, count, inner, outer, iterations, ++index, t);
    for (unsigned j = 0; j < count; ++j) {
      StoreDigest(t, j, keys + j * keyLength + written, keyLength - written);
    }
  }
}

}  // namespace

unsigned Sha512EngineLanes(Sha512Engine engine) {
  switch (engine) {
    case Sha512Engine::kAvx512:
      return 8;
    case Sha512Engine::kAvx2:
      return 4;
    case Sha512Engine::kScalar:
      break;
  }
  return 1;
}

const char* Sha512EngineName(Sha512Engine engine) {
  switch (engine) {
    case Sha512Engine::kAvx512:
      return "AVX-512";
    case Sha512Engine::kAvx2:
      return "AVX2";
    case Sha512Engine::kScalar:
      break;
  }
  return "scalar";
}

bool Sha512EngineAvailable(Sha512Engine engine) {
  // The null test comes first and is what allows LanesOf to dereference CodeOf's result.
  return CodeOf(engine) != nullptr && ProcessorRuns(engine);
}

Sha512Engine WidestSha512Engine() {
  Sha512Engine widest = Sha512Engine::kScalar;
  for (Sha512Engine e : kSha512Engines) {
    if (Sha512EngineAvailable(e) && Sha512EngineLanes(e) > Sha512EngineLanes(widest)) widest = e;
  }
  return widest;
}

Sha512Engine CurrentSha512Engine() {
  int chosen = current.load(std::memory_order_acquire);
  // Threads that meet here on first use may each run the detection, but they arrive at the same
  // engine.
  if (chosen == kUndecided) {
    chosen = static_cast<int>(WidestSha512Engine());
    current.store(chosen, std::memory_order_release);
  }
  return static_cast<Sha512Engine>(chosen);
}

bool UseSha512Engine(Sha512Engine engine) {
  // A refused engine leaves the earlier choice in place.
  if (!Sha512EngineAvailable(engine)) return false;
  current.store(static_cast<int>(engine), std::memory_order_release);
  return true;
}

void Sha512DigestBatch(Sha512Engine engine, const uint8_t* const* messages, const size_t* lengths,
                       size_t count, uint8_t* digests) {
  const LaneEngine& e = LanesOf(engine);
  // With 8 lanes, 10 messages make groups of 8 and 2. Digests are stored 64 bytes apart in message
  // order, whatever the grouping.
  for (size_t first = 0; first < count; first += e.Lanes) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(e.Lanes, count - first));
    LaneWords state(e.Lanes);
    Broadcast(state, sha512_lanes::kInitial);
    HashLanes(e, state, 0, messages + first, lengths + first, n);
    for (unsigned j = 0; j < n; ++j) StoreDigest(state, j, digests + (first + j) * kDigest, kDigest);
  }
}

void DerivePbkdf2Sha512Batch(Sha512Engine engine, const Pbkdf2Input* inputs, size_t count,
                             int32_t iterations, uint8_t* keys, size_t keyLength) {
  // DeriveBlockLanes computes U_1 unconditionally and passes iterations - 1 to the engine, so a
  // count below 1 must not get that far.
  if (iterations <= 0) {
    if (count != 0 && keyLength != 0) std::memset(keys, 0, count * keyLength);
    return;
  }
  const LaneEngine& e = LanesOf(engine);
  for (size_t first = 0; first < count; first += e.Lanes) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(e.Lanes, count - first));
    DeriveGroup(e, inputs + first, n, iterations, keys + first * keyLength, keyLength);
  }
}

}  // namespace tarpon
