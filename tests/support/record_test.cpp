/*
 * Checks the byte-level access to fixed-size records. Integers are stored and loaded least
 * significant byte first at any address, and strings sit in a field as a length byte followed by
 * text. A Field is an offset and a size, and a list of them describes a layout that FieldsTile
 * checks for completeness. A table of carried fields pairs places in an old layout with places in
 * a new one: CarriedFieldsFit judges such a table, and CopyCarriedFields applies it to a record.
 */
#include "support/record.h"

#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tarpon {
namespace {

TEST(LittleEndianTest, LeastSignificantByteFirst) {
  uint8_t b[8] = {};
  Store32(b, 0x01020304u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), std::string("\x04\x03\x02\x01", 4));
  Store16(b, 0xA1B2);
  EXPECT_EQ(b[0], 0xB2);
  EXPECT_EQ(b[1], 0xA1);
  Store64(b, 0x0102030405060708ull);
  // The lowest byte, 8, comes first and the highest, 1, last.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 8 - i);
  // In two's complement -2 is 0xFFFFFFFE, so the signed and unsigned loads read the same four
  // bytes.
  StoreI32(b, -2);
  EXPECT_EQ(Load32(b), 0xFFFFFFFEu);
  EXPECT_EQ(LoadI32(b), -2);
  EXPECT_EQ(ByteSwapped<uint32_t>(0x01020304u), 0x04030201u);
}

TEST(LittleEndianTest, RoundTripsAtBoundariesAndRandomValuesAtEveryAlignment) {
  // The fixed seed makes each run draw the same values, so a failure can be repeated.
  std::mt19937_64 random(20261220);
  // The last offset, 7, plus 8 bytes ends at 15, within the buffer.
  uint8_t buffer[16];
  // Values next to sign bits and byte limits. The 32-bit calls get them cut: 0x100000000 is stored
  // as 0.
  const uint64_t boundaries[] = {0, 1, 0x7F, 0x80, 0xFF, 0x100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                 0x100000000ull, ~0ull};
  // Eight successive offsets reach every alignment, whatever the address of the buffer.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (uint64_t v : boundaries) {
      Store64(buffer + offset, v);
      EXPECT_EQ(Load64(buffer + offset), v);
      Store32(buffer + offset, static_cast<uint32_t>(v));
      EXPECT_EQ(Load32(buffer + offset), static_cast<uint32_t>(v));
    }
    for (int i = 0; i < 100; ++i) {
      uint64_t v = random();
      Store64(buffer + offset, v);
      EXPECT_EQ(Load64(buffer + offset), v);
      // The bytes are checked one by one because a store and a load that share a wrong order would
      // still agree with each other.
      for (int byte = 0; byte < 8; ++byte) EXPECT_EQ(buffer[offset + byte], static_cast<uint8_t>(v >> (8 * byte)));
      Store16(buffer + offset, static_cast<uint16_t>(v));
      EXPECT_EQ(Load16(buffer + offset), static_cast<uint16_t>(v));
    }
  }
}

TEST(ShortStringTest, LengthByteIsClampedToTheField) {
  uint8_t rec[16] = {};
  constexpr Field f = StringField(2, 5);  // 6 bytes
  rec[2] = 200;                            // damaged
  // The text runs on past the field, which ends before byte 8, so a read that trusted the length
  // byte would show "f" and beyond.
  std::memcpy(rec + 3, "abcdefgh", 8);
  EXPECT_EQ(GetString(rec, f), "abcde");
  uint8_t dst[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // The shorter field decides: 200 is clamped to the source's 5 and then to the target's 3.
  CopyString(dst, StringField(0, 3), rec, f);
  EXPECT_EQ(dst[0], 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst + 1), 3), "abc");
  EXPECT_EQ(dst[4], 9);  // bytes after the field untouched
}

TEST(ShortStringTest, PutWritesLengthAndTextOnly) {
  uint8_t rec[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  // Writes three bytes: the length 2, 'h' and 'i'. The tail of the field keeps its old content, so
  // a caller that needs zeros there must clear the record first.
  PutString(rec, StringField(0, 5), "hi");
  EXPECT_EQ(rec[0], 2);
  EXPECT_EQ(rec[1], 'h');
  EXPECT_EQ(rec[3], 7);  // past the text: as it was
  // The 11 characters are cut to 5, filling bytes 0 to 5 and leaving byte 6 alone.
  PutString(rec, StringField(0, 5), "toolongtext");
  EXPECT_EQ(rec[0], 5);
  EXPECT_EQ(rec[6], 7);
}

TEST(FieldsTileTest, DetectsGapsOverlapsAndWrongTotals) {
  // A string of 3 takes 4 bytes with its length, so the fields cover 0 to 3, 4 to 5 and 6 to 9: 10
  // bytes.
  constexpr Field ok[] = {{0, 4}, {4, 2}, StringField(6, 3)};
  static_assert(FieldsTile(ok, 10));
  constexpr Field gap[] = {{0, 4}, {5, 2}};
  constexpr Field overlap[] = {{0, 4}, {3, 2}};
  // The total matches the end of the last field here and in the next check, so it is the uncovered
  // byte 4, and then the doubly covered byte 3, that must be noticed.
  EXPECT_FALSE(FieldsTile(gap, 7));
  EXPECT_FALSE(FieldsTile(overlap, 5));
  EXPECT_FALSE(FieldsTile(ok, 11));
}

// Two small layouts: old {0,4} bytes, {4,6} string[5]; new {0,4} bytes, {4,8} string[7],
// {12,4} bytes.
constexpr Field kOldFields[] = {{0, 4}, StringField(4, 5)};
// 16 bytes against the 10 of the old layout, with the string grown by two characters.
constexpr Field kNewFields[] = {{0, 4}, StringField(4, 7), {12, 4}};

TEST(CarriedFieldsTest, FitDetectsFieldsOutsideTheLayoutsCutsAndOverlaps) {
  // Part of a field may be carried, and old bytes may be used twice, as 0 and 1 are here. The
  // targets must not meet.
  constexpr CarriedField ok[] = {CarryBytes({0, 4}, {12, 4}), CarryString(StringField(4, 5), StringField(4, 7)),
                                 CarryBytes({0, 2}, {0, 2})};
  static_assert(CarriedFieldsFit(ok, kOldFields, kNewFields));
  // Old bytes 2 to 5 run from the first field into the string. Each of the tables below breaks one
  // other rule: a target ending at 18 of 16 bytes, 4 bytes carried into 8, a string of 5 put into
  // 3, and two targets sharing bytes 14 and 15.
  constexpr CarriedField acrossFields[] = {CarryBytes({2, 4}, {0, 4})};
  constexpr CarriedField pastTheEnd[] = {CarryBytes({0, 4}, {14, 4})};
  constexpr CarriedField resized[] = {CarryBytes({0, 4}, {4, 8})};
  constexpr CarriedField narrowed[] = {CarryString(StringField(4, 5), StringField(0, 3))};
  constexpr CarriedField overlapping[] = {CarryBytes({0, 4}, {12, 4}), CarryBytes({0, 2}, {14, 2})};
  EXPECT_FALSE(CarriedFieldsFit(acrossFields, kOldFields, kNewFields));
  EXPECT_FALSE(CarriedFieldsFit(pastTheEnd, kOldFields, kNewFields));
  EXPECT_FALSE(CarriedFieldsFit(resized, kOldFields, kNewFields));
  EXPECT_FALSE(CarriedFieldsFit(narrowed, kOldFields, kNewFields));
  EXPECT_FALSE(CarriedFieldsFit(overlapping, kOldFields, kNewFields));
}

TEST(CarriedFieldsTest, CopyCarriesStringsByLengthAndBytesUnchanged) {
  constexpr CarriedField table[] = {CarryBytes({0, 4}, {12, 4}),
                                    CarryString(StringField(4, 5), StringField(4, 7))};
  // The length byte is 2, so 'c', 'd' and 'e' lie past the text and must not be carried.
  const uint8_t old[10] = {1, 2, 3, 4, 2, 'a', 'b', 'c', 'd', 'e'};
  uint8_t rec[16] = {};
  CopyCarriedFields(rec, old, table);
  // Bytes 0 to 3 are in no table entry and 7 to 11 lie past the copied text, so they keep the
  // zeros the record started with.
  const uint8_t want[16] = {0, 0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(rec, want, sizeof want), 0);
}

}  // namespace
}  // namespace tarpon
