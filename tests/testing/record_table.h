// Test helpers for record conversions given as a table of field moves: patterned legacy records,
// the expected new record built from the table's literal offsets, and byte-exact comparison.
#ifndef TARPON_TESTS_TESTING_RECORD_TABLE_H_
#define TARPON_TESTS_TESTING_RECORD_TABLE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarpon::testing {

using Bytes = std::vector<uint8_t>;

// One row of a conversion table: legacy offset, new offset, legacy size, and whether the field is
// a short string (then only the length byte and the text are copied).
struct FieldMove {
  uint32_t From, To, Size;
  bool IsString;
};

// A legacy record of size bytes whose every byte differs from its neighbours' and is never zero;
// each string of moves holds its full capacity, or, with partial, three characters less
// followed by leftover bytes.
Bytes PatternedRecord(uint32_t size, std::span<const FieldMove> moves, uint8_t seed, bool partial);

// A zero-filled record of newSize bytes holding every field of legacy where moves puts it.
Bytes ApplyMoves(const Bytes& legacy, uint32_t newSize, std::span<const FieldMove> moves);

// Expects the same size and the same bytes; reports the first eight differing bytes by offset.
void ExpectSameBytes(const Bytes& actual, const Bytes& expected);

// Expects written to hold exactly the expected records of recordSize bytes each, in order.
void ExpectSameRecords(const Bytes& written, uint32_t recordSize,
                       const std::vector<Bytes>& expected);

std::string AsText(const Bytes& bytes);
Bytes AsBytes(const std::string& text);

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_RECORD_TABLE_H_
