#include "crypto/digest64.h"

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace tarpon {
namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Streaming in pieces of any size gives the one-shot value, across stripe boundaries too.
TEST(Digest64Test, StreamingEqualsOneShot) {
  const std::vector<uint8_t> bytes = RandomBytes(1000, 7);
  std::mt19937 random(11);
  for (size_t total : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 1000u}) {
    const uint64_t whole = Digest64Of(bytes.data(), total);
    for (int trial = 0; trial < 20; ++trial) {
      Digest64 d;
      for (size_t at = 0; at < total;) {
        const size_t piece = std::min<size_t>(total - at, random() % 70);
        d.Update(bytes.data() + at, piece);
        at += piece;
      }
      EXPECT_EQ(d.Value(), whole) << "length " << total;
    }
  }
  // No bytes may come as no buffer at all, as an empty vector's are.
  EXPECT_EQ(Digest64Of(nullptr, 0), Digest64Of(bytes.data(), 0));
}

// Every single-bit change, a cut of one byte and an appended zero byte give another value.
TEST(Digest64Test, EveryBitAndTheLengthCount) {
  std::vector<uint8_t> bytes = RandomBytes(200, 3);
  std::set<uint64_t> seen = {Digest64Of(bytes.data(), bytes.size())};
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      bytes[i] ^= static_cast<uint8_t>(1 << bit);
      EXPECT_TRUE(seen.insert(Digest64Of(bytes.data(), bytes.size())).second) << "byte " << i << " bit " << bit;
      bytes[i] ^= static_cast<uint8_t>(1 << bit);
    }
  }
  EXPECT_TRUE(seen.insert(Digest64Of(bytes.data(), bytes.size() - 1)).second);
  bytes.push_back(0);
  EXPECT_TRUE(seen.insert(Digest64Of(bytes.data(), bytes.size())).second);
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_NE(Digest64Of(zeros.data(), 32), Digest64Of(zeros.data(), 64));
  EXPECT_NE(Digest64Of(zeros.data(), 0), Digest64Of(zeros.data(), 64));
}

}  // namespace
}  // namespace tarpon
