// CRC-64 over bytes: the key of a file list index entry.
//
// Reflected table-driven CRC with the CRC-64/Jones polynomial (0xAD93D23594C935A9 in normal form,
// 0x95AC9329AC4BC9B5 bit-reversed), input and output reflected, initial register all ones and
// no final XOR. The CRC of the ASCII text 123456789 is 0xCAA717168609F281. Callers store the
// result as an unsigned 64-bit little-endian value.
#ifndef TARPON_CRYPTO_CRC64_H_
#define TARPON_CRYPTO_CRC64_H_

#include <cstdint>
#include <string_view>

namespace tarpon {

constexpr uint64_t kCrc64Initial = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64_t kCrc64Polynomial = 0x95AC9329AC4BC9B5ull;  // reflected form

// The register after processing length bytes of data, starting from reg. A null data pointer
// yields kCrc64Initial whatever reg and length are.
uint64_t Crc64Update(uint64_t reg, const uint8_t* data, uint32_t length);

// Crc64Update(kCrc64Initial, the characters of text, their count); the CRC is case-sensitive.
uint64_t Crc64OfText(std::string_view text);

}  // namespace tarpon

#endif  // TARPON_CRYPTO_CRC64_H_
