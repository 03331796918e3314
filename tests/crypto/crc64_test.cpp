/*
 * Checks the reflected CRC-64 code against fixed values and against a slow bit-by-bit version kept
 * here as the reference. The fixed values cover whole texts, single table entries, and empty or
 * null input. Random data of 0 to 70 bytes then runs through both versions from random registers.
 * The last tests feed a text in two pieces, carrying the register across, and check that letter
 * case changes the result.
 */
#include "crypto/crc64.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarpon {
namespace {

// Bit-at-a-time reflected CRC, independent of the tables.
uint64_t BitwiseCrc64(uint64_t reg, const std::vector<uint8_t>& data) {
  for (uint8_t b : data) {
    reg ^= b;
    // The low bit leaves first, and the constant is XORed in when that bit was 1. From register 0,
    // byte 128 needs seven plain shifts to reach 1, and the eighth leaves the constant itself,
    // which is the table entry for 128 below.
    for (int i = 0; i < 8; ++i) reg = (reg & 1) ? (reg >> 1) ^ 0x95AC9329AC4BC9B5ull : reg >> 1;
  }
  return reg;
}

TEST(Crc64Test, CheckValueOfTheNineDigits) {
  // CRC-64/Jones polynomial with the register starting at all ones and no final XOR.
  EXPECT_EQ(Crc64OfText("123456789"), 0xCAA717168609F281ull);
}

TEST(Crc64Test, EmptyTextIsTheInitialValue) {
  EXPECT_EQ(Crc64OfText(""), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(Crc64OfText(std::string_view()), 0xFFFFFFFFFFFFFFFFull);
}

TEST(Crc64Test, NullDataGivesTheInitialValueWhateverTheRegister) {
  EXPECT_EQ(Crc64Update(0x1234, nullptr, 10), 0xFFFFFFFFFFFFFFFFull);
}

TEST(Crc64Test, TableEntriesSeenThroughOneByteFromAZeroRegister) {
  const std::pair<uint8_t, uint64_t> entries[] = {
      {0, 0}, {1, 0x7AD870C830358979ull}, {128, 0x95AC9329AC4BC9B5ull}, {255, 0x29B7D047EFEC8728ull}};
  for (const auto& [byte, value] : entries) EXPECT_EQ(Crc64Update(0, &byte, 1), value) << int(byte);
}

TEST(Crc64Test, EightByteRoundsEqualTheBitwiseFormulaForEveryLength) {
  std::mt19937 random(20240315);
  for (uint32_t length = 0; length <= 70; ++length) {
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    const uint64_t start = (uint64_t{random()} << 32) | random();
    // An empty vector may give a null pointer, which would yield the initial value instead of
    // start, so length 0 passes the address of a real byte.
    const uint8_t none = 0;
    const uint8_t* p = data.empty() ? &none : data.data();
    EXPECT_EQ(Crc64Update(start, p, length), BitwiseCrc64(start, data)) << length;
  }
}

TEST(Crc64Test, StreamingInPiecesEqualsOneShot) {
  const std::string text = "The quick brown fox jumps over the lazy dog, twice over.";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  // The text has 56 characters, so the splits run 0, 5, up to 55, from an empty first piece to a
  // last piece of one byte.
  for (uint32_t split = 0; split <= text.size(); split += 5) {
    const uint64_t first = Crc64Update(kCrc64Initial, p, split);
    EXPECT_EQ(Crc64Update(first, p + split, static_cast<uint32_t>(text.size()) - split),
              Crc64OfText(text));
  }
}

TEST(Crc64Test, NamesDifferingInCaseHashDifferently) {
  EXPECT_NE(Crc64OfText("file.zip"), Crc64OfText("FILE.ZIP"));
}

}  // namespace
}  // namespace tarpon
