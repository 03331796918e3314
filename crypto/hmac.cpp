// HMAC (RFC 2104) over a described hash, and PBKDF2 (RFC 8018, 5.2) with that HMAC as its
// pseudo-random function.
#include <algorithm>
#include <cstring>

#include "crypto/hash.h"

namespace tarpon {
namespace {

// One descriptor of hash functions drives both uses of HMAC here. HmacStart, HmacAdd and
// HmacFinish work on a streaming state in that order, and the state keeps the padded key until the
// finish. DeriveKeyPbkdf2 checks its arguments, then hands SHA-512 to the batch code and takes
// other hashes through PreparePads, DeriveBlock and MacFromPads, where each MAC begins from copied
// pad states.
constexpr uint8_t kInnerPad = 0x36;
// XORed over the inner pad it gives the outer pad: 0x36 ^ 0x6A = 0x5C.
constexpr uint8_t kInnerToOuter = 0x6A;

// The digest limit is what lets u and t below be fixed arrays of kPbkdf2MaxDigest bytes.
bool UsableForHmac(const RecHashDescriptor* d) {
  return d != nullptr && d->StartFn != nullptr && d->AddFn != nullptr && d->FinishFn != nullptr &&
         d->BlockLength <= kHmacKeyBlockSize && d->DigestLength <= kPbkdf2MaxDigest;
}

// The hash states after the inner and the outer key block: every MAC under one key starts
// from copies of them, which saves two compressions per MAC.
struct PadStates {
  HashState Inner;
  HashState Outer;
};

// HmacStart leaves the hash just past the inner pad block, so that state is taken before the key
// block becomes the outer pad. d must already have passed UsableForHmac, or HmacStart returns
// without hashing anything.
void PreparePads(const RecHashDescriptor& d, const uint8_t* key, uint16_t keyLength,
                 PadStates& pads) {
  RecHmacState keyed;
  HmacStart(keyed, &d, key, keyLength);
  pads.Inner = keyed.Hash;
  for (uint16_t i = 0; i < d.BlockLength; ++i) keyed.KeyBlock[i] ^= kInnerToOuter;
  d.StartFn(pads.Outer);
  d.AddFn(pads.Outer, keyed.KeyBlock, d.BlockLength);
  std::memset(keyed.KeyBlock, 0, sizeof(keyed.KeyBlock));
}

// U := HMAC(key, first || second) from the prepared pads; u holds DigestLength bytes.
void MacFromPads(const RecHashDescriptor& d, const PadStates& pads, const uint8_t* first,
                 int32_t firstLength, const uint8_t* second, int32_t secondLength, uint8_t* u) {
  HashState h = pads.Inner;
  // first may be u itself, as in DeriveBlock: it is absorbed before FinishFn writes the inner
  // digest over it.
  d.AddFn(h, first, firstLength);
  if (secondLength > 0) d.AddFn(h, second, secondLength);
  d.FinishFn(h, u);
  h = pads.Outer;
  d.AddFn(h, u, d.DigestLength);
  d.FinishFn(h, u);
}

// T_block := U_1 xor ... xor U_iterations, U_1 = PRF(salt || INT(block)).
void DeriveBlock(const RecHashDescriptor& d, const PadStates& pads, const uint8_t* salt,
                 int32_t saltLength, int32_t iterations, uint32_t block, uint8_t* t) {
  // The block number goes in big-endian: block 258 gives 00 00 01 02.
  const uint8_t counter[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
  const uint16_t length = d.DigestLength;
  std::memset(t, 0, kPbkdf2MaxDigest);
  uint8_t u[kPbkdf2MaxDigest];
  for (int32_t k = 1; k <= iterations; ++k) {
    if (k == 1) {
      MacFromPads(d, pads, salt, saltLength, counter, 4, u);
    } else {
      MacFromPads(d, pads, u, length, nullptr, 0, u);
    }
    for (uint16_t i = 0; i < length; ++i) t[i] ^= u[i];
  }
}

// The SHA-512 descriptor's own entry points: the derivation may then run on the word-sliced
// code, which needs no copies of hash states and no byte conversions in its loop.
bool IsSha512(const RecHashDescriptor& d) {
  // Function addresses are compared, so a descriptor that wraps these functions takes the general
  // path in DeriveKeyPbkdf2.
  return d.StartFn == &Sha512Start && d.AddFn == &Sha512Add && d.FinishFn == &Sha512Finish &&
         d.BlockLength == kSha512BlockLength && d.DigestLength == kSha512DigestLength;
}

}  // namespace

void HmacStart(RecHmacState& state, const RecHashDescriptor* descriptor, const uint8_t* key,
               uint16_t keyLength) {
  state = RecHmacState{};
  // With no descriptor stored, HmacAdd and HmacFinish return at once and output stays unwritten.
  if (!UsableForHmac(descriptor)) return;
  state.Descriptor = descriptor;
  const uint16_t blockLength = descriptor->BlockLength;
  // A key of exactly blockLength bytes is still copied, not hashed. Shorter material leaves the
  // zeros of the reset behind it, and a null key counts as empty whatever keyLength says.
  if (key != nullptr && keyLength > blockLength) {
    DigestWith(descriptor, state.KeyBlock, key, keyLength);
  } else if (key != nullptr && keyLength != 0) {
    std::memcpy(state.KeyBlock, key, keyLength);
  }
  for (uint16_t i = 0; i < blockLength; ++i) state.KeyBlock[i] ^= kInnerPad;
  descriptor->StartFn(state.Hash);
  descriptor->AddFn(state.Hash, state.KeyBlock, blockLength);
}

void HmacAdd(RecHmacState& state, const uint8_t* data, int32_t length) {
  if (state.Descriptor == nullptr || length <= 0) return;
  state.Descriptor->AddFn(state.Hash, data, length);
}

void HmacFinish(RecHmacState& state, uint8_t* output) {
  const RecHashDescriptor* d = state.Descriptor;
  if (d == nullptr) return;
  // output first holds the inner digest and then the MAC, so it needs room for DigestLength bytes.
  // The key block ends up as the outer pad, so another MAC needs a new HmacStart.
  d->FinishFn(state.Hash, output);
  for (uint16_t i = 0; i < d->BlockLength; ++i) state.KeyBlock[i] ^= kInnerToOuter;
  d->StartFn(state.Hash);
  d->AddFn(state.Hash, state.KeyBlock, d->BlockLength);
  d->AddFn(state.Hash, output, d->DigestLength);
  d->FinishFn(state.Hash, output);
}

int16_t DeriveKeyPbkdf2(const RecHashDescriptor* descriptor, const uint8_t* password,
                        uint16_t passwordLength, const uint8_t* salt, int32_t saltLength,
                        int32_t iterations, uint8_t* key, int32_t keyLength) {
  if (descriptor == nullptr) return kPbkdf2NoDescriptor;
  if (descriptor->DigestLength == 0) return kPbkdf2NoDigest;
  if ((password == nullptr && passwordLength != 0) || (salt == nullptr && saltLength > 0)) {
    return kPbkdf2MissingInput;
  }
  if (!UsableForHmac(descriptor)) return kPbkdf2NoDescriptor;
  if (keyLength <= 0) return kPbkdf2Ok;
  // A negative length would turn into a huge size_t in the SHA-512 branch.
  if (saltLength < 0) saltLength = 0;
  if (IsSha512(*descriptor)) {
    const Pbkdf2Input input{password, passwordLength, salt, static_cast<size_t>(saltLength)};
    DerivePbkdf2Sha512Batch(Sha512Engine::kScalar, &input, 1, iterations, key,
                            static_cast<size_t>(keyLength));
    return kPbkdf2Ok;
  }

  PadStates pads;
  PreparePads(*descriptor, password, passwordLength, pads);
  const int32_t hashLength = descriptor->DigestLength;
  uint8_t t[kPbkdf2MaxDigest];
  uint32_t block = 0;
  // written is 64-bit because the last step may pass INT32_MAX when keyLength is near it. With a
  // 32-byte digest and keyLength 50, block 1 gives 32 bytes and block 2 the other 18.
  for (int64_t written = 0; written < keyLength; written += hashLength) {
    DeriveBlock(*descriptor, pads, salt, saltLength, iterations, ++block, t);
    const int64_t take = std::min<int64_t>(hashLength, keyLength - written);
    std::memcpy(key + written, t, static_cast<size_t>(take));
  }
  std::memset(&pads, 0, sizeof(pads));
  return kPbkdf2Ok;
}

int16_t DeriveKeyPbkdf2Text(const RecHashDescriptor* descriptor, std::string_view password,
                            const uint8_t* salt, int32_t saltLength, int32_t iterations,
                            uint8_t* key, int32_t keyLength) {
  // Bytes after the 255th do not affect the key; the cap also makes the cast to uint16_t lossless.
  const size_t length = std::min<size_t>(password.size(), 255);
  return DeriveKeyPbkdf2(descriptor, reinterpret_cast<const uint8_t*>(password.data()),
                         static_cast<uint16_t>(length), salt, saltLength, iterations, key,
                         keyLength);
}

}  // namespace tarpon
