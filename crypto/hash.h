// Password hashing primitives: a registry of hash descriptors, SHA-512, HMAC and PBKDF2.
//
// A RecHashDescriptor describes one hash algorithm through its block and digest lengths and
// its entry points. The registry is a constant table of one slot per algorithm id 0..18:
// SHA-512 (FIPS 180-4) under id 7, the other slots empty. HMAC (RFC 2104) works over any
// descriptor whose block fits the 144-byte key block; PBKDF2 (RFC 8018, 5.2, with HMAC as the
// pseudo-random function) over any whose digest fits 64 bytes. Every working state belongs to
// its caller; nothing here is written after the program starts.
#ifndef TARPON_CRYPTO_HASH_H_
#define TARPON_CRYPTO_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarpon {

// Marks of a valid descriptor.
constexpr uint16_t kHashSignature = 15738;  // 0x3D7A
constexpr uint32_t kHashDescriptorVersion = 0x00020002;
// The registry's slots, ids 0..18.
constexpr int32_t kHashSlotCount = 19;
constexpr int32_t kSha512Id = 7;
constexpr uint16_t kSha512BlockLength = 128;
constexpr uint16_t kSha512DigestLength = 64;
// The largest block an HMAC key block holds, and the largest digest PBKDF2 accumulates.
constexpr uint16_t kHmacKeyBlockSize = 144;
constexpr uint16_t kPbkdf2MaxDigest = 64;
constexpr size_t kHashStateSize = 448;

// SHA-512 working data: chaining values, the message length in bits (128-bit count), the
// block buffer and the bytes waiting in it.
struct Sha512Context {
  uint64_t Chain[8];
  uint64_t BitsLow;
  uint64_t BitsHigh;
  uint8_t Block[128];
  uint32_t Pending;
};

// The working state of one hash computation: an opaque area every described hash must fit.
struct HashState {
  union {
    uint8_t Area[kHashStateSize];
    Sha512Context Sha512;
  };
};
static_assert(sizeof(HashState) == kHashStateSize);

using HashStartFn = void (*)(HashState& state);
using HashFinishFn = void (*)(HashState& state, uint8_t* digest);
using HashAddFn = void (*)(HashState& state, const uint8_t* data, int32_t length);
using HashFinishBitsFn = void (*)(HashState& state, uint8_t* digest, uint8_t lastByte,
                                  int16_t bitCount);

// The descriptor of one hash algorithm, fields in their fixed order. DescriptorSize is the
// size of the record with 8-byte entry points and references, packed: 100.
struct RecHashDescriptor {
  uint16_t Signature;
  uint16_t DescriptorSize;
  uint32_t Version;
  uint16_t BlockLength;
  uint16_t DigestLength;
  HashStartFn StartFn;
  HashFinishFn FinishFn;
  HashAddFn AddFn;
  int32_t AlgorithmId;
  uint8_t AlgorithmName[20];  // string[19]: length byte and characters
  const uint32_t* OidArcs;
  int32_t OidArcCount;
  HashFinishBitsFn FinishBitsFn;
  uint8_t Reserved[20];
};
constexpr uint16_t kHashDescriptorSize = 2 + 2 + 4 + 2 + 2 + 3 * 8 + 4 + 20 + 8 + 4 + 8 + 20;
static_assert(kHashDescriptorSize == 100);

// The SHA-512 descriptor: id 7, "SHA512", block 128, digest 64, OID 2.16.840.1.101.3.4.2.3.
const RecHashDescriptor& Sha512Descriptor();

// The descriptor of slot id of the registry: the SHA-512 descriptor for id 7, nullptr for any
// other id.
const RecHashDescriptor* FindHashDescriptor(int32_t id);
// One-shot digest (DigestLength bytes) through the descriptor's entry points; does nothing
// when the descriptor is missing or its Signature is wrong. A negative length feeds nothing.
void DigestWith(const RecHashDescriptor* descriptor, uint8_t* digest, const uint8_t* data,
                int32_t length);

// SHA-512, FIPS 180-4. Start clears the state and loads the initial hash value. Add feeds
// bytes (a negative length feeds nothing) and compresses every completed block. Finish writes
// the 64-byte digest and leaves the state cleared.
void Sha512Start(HashState& state);
void Sha512Add(HashState& state, const uint8_t* data, int32_t length);
void Sha512Finish(HashState& state, uint8_t* digest);
// For a bitCount of 1..7 the message ends with that many most significant bits of lastByte;
// for any other bitCount this is Sha512Finish (lastByte is not part of the message).
void Sha512FinishBits(HashState& state, uint8_t* digest, uint8_t lastByte, int16_t bitCount);
// One-shot digest of up to 65535 bytes.
void Sha512Digest(uint8_t* digest, const uint8_t* data, uint16_t length);

// HMAC over a described hash: its working state, the key block, and the descriptor in use
// (nullptr after a start without a usable descriptor).
struct RecHmacState {
  HashState Hash;
  uint8_t KeyBlock[kHmacKeyBlockSize];
  const RecHashDescriptor* Descriptor;
};

// Clears the state; with a usable descriptor (given, entry points set, BlockLength at most 144,
// DigestLength at most 64) keys it: a key longer than BlockLength is replaced by its digest.
// Otherwise the state is left without a descriptor.
void HmacStart(RecHmacState& state, const RecHashDescriptor* descriptor, const uint8_t* key,
               uint16_t keyLength);
// Feeds data; does nothing when the state has no descriptor or the length is negative.
void HmacAdd(RecHmacState& state, const uint8_t* data, int32_t length);
// Writes DigestLength bytes of MAC to output; does nothing when the state has no descriptor.
void HmacFinish(RecHmacState& state, uint8_t* output);

// Result codes of the key derivation.
constexpr int16_t kPbkdf2Ok = 0;
constexpr int16_t kPbkdf2NoDescriptor = 1;
constexpr int16_t kPbkdf2NoDigest = 2;
constexpr int16_t kPbkdf2MissingInput = 4;

// PBKDF2 with HMAC over the descriptor's hash. Checks, in order: no descriptor 1; DigestLength
// 0 gives 2; a missing password with a non-zero length or a missing salt with a length above 0
// gives 4. A descriptor that HMAC cannot use (see HmacStart) also gives 1. On any code but 0
// nothing is written. On 0 exactly keyLength bytes are written (none when keyLength <= 0); an
// iteration count of 0 or less gives zero bytes. A negative salt length means no salt.
[[nodiscard]] int16_t DeriveKeyPbkdf2(const RecHashDescriptor* descriptor, const uint8_t* password,
                                      uint16_t passwordLength, const uint8_t* salt,
                                      int32_t saltLength, int32_t iterations, uint8_t* key,
                                      int32_t keyLength);
// The same with a short string as password: its characters (at most 255) and their count.
[[nodiscard]] int16_t DeriveKeyPbkdf2Text(const RecHashDescriptor* descriptor,
                                          std::string_view password, const uint8_t* salt,
                                          int32_t saltLength, int32_t iterations, uint8_t* key,
                                          int32_t keyLength);

// Multi-buffer SHA-512: independent messages hashed side by side, one per vector lane. The
// engines are the plain code (1 lane), AVX2 (4 lanes) and AVX-512F (8 lanes); the vector ones
// exist in x86-64 builds and run only where the processor reports the instructions. Every
// engine gives the same results; they differ only in speed.
enum class Sha512Engine : uint8_t { kScalar, kAvx2, kAvx512 };
constexpr Sha512Engine kSha512Engines[] = {Sha512Engine::kScalar, Sha512Engine::kAvx2,
                                           Sha512Engine::kAvx512};

// 1, 4 or 8.
unsigned Sha512EngineLanes(Sha512Engine engine);
// "scalar", "AVX2" or "AVX-512".
const char* Sha512EngineName(Sha512Engine engine);
// True when this build has the engine and the processor runs it; always true for kScalar.
bool Sha512EngineAvailable(Sha512Engine engine);
// The available engine with the most lanes.
Sha512Engine WidestSha512Engine();
// The engine the batch derivations of the program use: the widest, unless UseSha512Engine
// chose another.
Sha512Engine CurrentSha512Engine();
// Makes engine the current one and returns true; false, changing nothing, when it is not
// available. For tests and benchmarks: not while derivations run.
bool UseSha512Engine(Sha512Engine engine);

// Writes the 64-byte digests of count messages (messages[i] of lengths[i] bytes, any size) one
// after another to digests, computed with the engine's lanes (with the scalar code when the
// processor lacks the engine).
void Sha512DigestBatch(Sha512Engine engine, const uint8_t* const* messages, const size_t* lengths,
                       size_t count, uint8_t* digests);

// One password and salt of a batch derivation. A reference may be missing only with length 0.
struct Pbkdf2Input {
  const uint8_t* Password = nullptr;
  size_t PasswordLength = 0;
  const uint8_t* Salt = nullptr;
  size_t SaltLength = 0;
};

// PBKDF2-HMAC-SHA-512 of count inputs at once with the engine: key i (keyLength bytes) goes to
// keys + i * keyLength. The pads are computed once per password; every iteration then costs two
// compressions per lane. An iteration count of 0 or less gives zero keys. Each key equals what
// DeriveKeyPbkdf2 writes for the same input with the SHA-512 descriptor. The inputs are only
// read, so several threads may derive at once. An engine the processor lacks is replaced by the
// scalar code.
void DerivePbkdf2Sha512Batch(Sha512Engine engine, const Pbkdf2Input* inputs, size_t count,
                             int32_t iterations, uint8_t* keys, size_t keyLength);

}  // namespace tarpon

#endif  // TARPON_CRYPTO_HASH_H_
