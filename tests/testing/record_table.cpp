/*
 * Builds patterned legacy records, moves their fields by a table into expected new records, and
 * compares the result byte by byte.
 */
#include "tests/testing/record_table.h"

#include <gtest/gtest.h>

namespace tarpon::testing {

Bytes PatternedRecord(uint32_t size, std::span<const FieldMove> moves, uint8_t seed, bool partial) {
  Bytes rec(size);
  // Values run from 1 to 251 in steps of 7: with seed 0 they begin 1, 8, 15.
  for (uint32_t i = 0; i < size; ++i) rec[i] = static_cast<uint8_t>(1 + (i * 7 + seed) % 251);
  for (const FieldMove& m : moves) {
    // A string field of 31 bytes gets length 30, or 27 with partial; its leftover bytes keep the
    // pattern, so copying too much shows up.
    if (m.IsString) rec[m.From] = static_cast<uint8_t>(m.Size - 1 - (partial ? 3 : 0));
  }
  return rec;
}

Bytes ApplyMoves(const Bytes& legacy, uint32_t newSize, std::span<const FieldMove> moves) {
  Bytes out(newSize, 0);
  for (const FieldMove& m : moves) {
    uint32_t n = m.IsString ? 1 + legacy[m.From] : m.Size;
    for (uint32_t i = 0; i < n; ++i) out[m.To + i] = legacy[m.From + i];
  }
  return out;
}

void ExpectSameBytes(const Bytes& actual, const Bytes& expected) {
  // Leaves this helper on a size mismatch, so the loop cannot index past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  int reported = 0;
  for (size_t i = 0; i < actual.size() && reported < 8; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "byte " << i << ": " << int{actual[i]} << " instead of " << int{expected[i]};
      ++reported;
    }
  }
}

void ExpectSameRecords(const Bytes& written, uint32_t recordSize,
                       const std::vector<Bytes>& expected) {
  ASSERT_EQ(written.size(), expected.size() * recordSize);
  for (size_t r = 0; r < expected.size(); ++r) {
    SCOPED_TRACE(r);
    ExpectSameBytes(Bytes(written.begin() + r * recordSize, written.begin() + (r + 1) * recordSize),
                    expected[r]);
  }
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace tarpon::testing
