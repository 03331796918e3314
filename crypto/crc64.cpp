#include "crypto/crc64.h"

#include <array>

namespace tarpon {
namespace {

// Tables[0] is the classic byte table; Tables[k][i] is byte i followed by k zero bytes, which
// lets one round fold eight input bytes with eight lookups.
using Crc64Tables = std::array<std::array<uint64_t, 256>, 8>;

constexpr Crc64Tables BuildTables() {
  Crc64Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint64_t reg = i;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ kCrc64Polynomial : reg >> 1;
    t[0][i] = reg;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr Crc64Tables kTables = BuildTables();
static_assert(kTables[0][0] == 0);
static_assert(kTables[0][1] == 0x7AD870C830358979ull);
static_assert(kTables[0][128] == 0x95AC9329AC4BC9B5ull);
static_assert(kTables[0][255] == 0x29B7D047EFEC8728ull);

}  // namespace

uint64_t Crc64Update(uint64_t reg, const uint8_t* data, uint32_t length) {
  if (data == nullptr) return kCrc64Initial;
  while (length >= 8) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>(data[i]) << (8 * i);
    word ^= reg;
    reg = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^
          kTables[5][(word >> 16) & 0xFF] ^ kTables[4][(word >> 24) & 0xFF] ^
          kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
          kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
    data += 8;
    length -= 8;
  }
  while (length-- > 0) reg = (reg >> 8) ^ kTables[0][(reg ^ *data++) & 0xFF];
  return reg;
}

uint64_t Crc64OfText(std::string_view text) {
  // An empty view may carry a null pointer; the empty text still hashes to the initial value.
  static const uint8_t kNone = 0;
  const uint8_t* p = text.empty() ? &kNone : reinterpret_cast<const uint8_t*>(text.data());
  return Crc64Update(kCrc64Initial, p, static_cast<uint32_t>(text.size()));
}

}  // namespace tarpon
