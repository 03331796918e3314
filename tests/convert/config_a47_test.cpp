// The 5282-byte to 8192-byte configuration conversion, checked field by field against a table
// written out with numeric offsets, independently of config_layout.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/config.h"

namespace tarpon {
namespace {

// Checks ConvertConfigA46 against a table that gives, for each stretch of the new record, where
// its bytes come from and how they are compared. S rows are length-prefixed strings, B rows plain
// bytes, Z and Empty rows must be zero, and the Attach row is derived from the root path. One test
// proves that the rows cover the new record without gap or overlap, which lets the field test
// vouch for every byte. That test builds old records from the same table, converts them and walks
// the rows again to compare. The remaining tests set a few fields by hand, for path cutting, grown
// arrays and moved strings.
enum Kind { S, B, Z, Empty, Attach };

// New offset and size; old offset and size; for strings the capacity of one entry (the
// entry count follows from the sizes).
struct Row {
  // String sizes include the length byte. Capacity 0 marks a single string, whose old and new
  // capacities are the sizes less one. From and FromSize stay 0 in rows that copy nothing, and in
  // the Attach row, whose check has its source offset written in.
  uint32_t To, Size;
  Kind K;
  uint32_t From = 0, FromSize = 0, Capacity = 0;
};

// The capacity may differ between old and new: Str(1082, 25, 1051, 15) is 26 bytes filled from 16.
Row Str(uint32_t to, uint32_t cap, uint32_t from, uint32_t fromCap) {
  return {to, cap + 1, S, from, fromCap + 1, 0};
}
// Entries keep their capacity and only their number may grow: Strs(2823, 50, 8, 2796, 30) is 450
// bytes, of which the first 270 come from the old record.
Row Strs(uint32_t to, uint32_t count, uint32_t cap, uint32_t from, uint32_t fromCount) {
  return {to, count * (cap + 1), S, from, fromCount * (cap + 1), cap};
}
// Without fromSize the field keeps its size. Raw(2373, 400, 2316, 240) is a grown array: 240 bytes
// are copied and the last 160 must be zero.
Row Raw(uint32_t to, uint32_t size, uint32_t from, uint32_t fromSize = 0) {
  return {to, size, B, from, fromSize ? fromSize : size, 0};
}

// Rows must stay in the order of their new offsets, each starting where the one before ends: 0 + 9
// = 9, 9 + 4 = 13, 13 + 4 = 17. The old offsets follow no such order; the string at 422 comes from
// 746, and the one at 503 from 422.
const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      Str(0, 8, 0, 8),          Raw(9, 4, 9),           {13, 4, Z},
      Str(17, 80, 17, 80),      Str(98, 80, 98, 80),    Str(179, 80, 179, 80),
      Str(260, 80, 260, 80),    Str(341, 80, 341, 80),  Str(422, 80, 746, 80),
      Str(503, 80, 422, 80),    Str(584, 80, 584, 80),  Str(665, 80, 665, 80),
      Str(746, 80, 4646, 80),   Str(827, 80, 908, 80),  {908, 81, Attach},
      Str(989, 30, 989, 30),    {1020, 31, Empty},      Str(1051, 30, 1020, 30),
      Str(1082, 25, 1051, 15),  Str(1108, 25, 1067, 15), Str(1134, 30, 1083, 30),
      Raw(1165, 2, 1114),       Str(1167, 20, 1116, 20), Str(1188, 20, 1158, 20),
      Raw(1209, 7, 1179),       Str(1216, 30, 1186, 30), Raw(1247, 1, 4732),
      Raw(1248, 1, 4731),       Str(1249, 20, 4504, 20), Raw(1270, 3, 1217),
      Raw(1273, 2, 1220),       Raw(1275, 2, 1222),     Str(1277, 20, 1224, 20),
      Str(1298, 25, 1245, 15),  Strs(1324, 4, 30, 1261, 4), Raw(1448, 1, 4437),
      Raw(1449, 1, 4730),       Raw(1450, 1, 4438),     Raw(1451, 1, 4894),
      Strs(1452, 8, 60, 1385, 8), Raw(1940, 5, 1873),   Raw(1945, 2, 1878),
      Str(1947, 25, 1880, 15),  Raw(1973, 1, 1896),     Raw(1974, 2, 1897),
      Raw(1976, 2, 1899),       Raw(1978, 2, 1901),     Raw(1980, 1, 4897),
      Raw(1981, 2, 4898),       Raw(1983, 24, 1903),    Raw(2007, 1, 4729),
      Raw(2008, 1, 4525),       Raw(2009, 170, 1927),   Raw(2179, 5, 2097),
      Str(2184, 50, 2102, 50),  Raw(2235, 3, 2153),     Raw(2238, 1, 4766),
      Raw(2239, 5, 2156),       Strs(2244, 3, 30, 2161, 3), Str(2337, 30, 4526, 30),
      Raw(2368, 1, 4470),       Raw(2369, 1, 4733),     Raw(2370, 1, 4734),
      Raw(2371, 1, 4557),       Raw(2372, 1, 4895),     Raw(2373, 400, 2316, 240),
      Raw(2773, 50, 2556, 30),  Strs(2823, 50, 8, 2796, 30), Strs(3273, 50, 25, 3066, 30),
      Raw(4573, 140, 2656),     Raw(4713, 2, 3846),     Raw(4715, 2, 3848),
      Str(4717, 4, 3850, 4),    Str(4722, 8, 3855, 8),  Strs(4731, 3, 80, 3864, 3),
      Str(4974, 80, 503, 80),   Str(5055, 80, 4558, 80), Raw(5136, 5, 4107),
      Raw(5141, 2, 4112),       Raw(5143, 1, 4114),     Raw(5144, 4, 4115),
      Raw(5148, 4, 4119),       Raw(5152, 6, 4123),     Str(5158, 80, 4129, 80),
      Strs(5239, 5, 30, 4210, 5), Str(5394, 30, 4439, 30), Raw(5425, 1, 4727),
      Raw(5426, 1, 4728),       Str(5427, 60, 4365, 25), Raw(5488, 1, 4436),
      Raw(5489, 1, 4413),       Raw(5490, 1, 4896),     Raw(5491, 1, 4882),
      Raw(5492, 1, 4893),       Str(5493, 60, 4767, 60), Str(5554, 60, 4828, 30),
      Str(5615, 128, 4859, 20), Raw(5744, 2, 4880),     Raw(5746, 6, 4883),
      Raw(5752, 4, 4889),       {5756, 2436, Z},
  };
  return rows;
}

// The entries (offset, capacity) of a string row, old and new.
struct Entry {
  uint32_t From, To, FromCap, ToCap;
};
// An array is walked over its old size, so entries added by the new layout are not returned;
// ExpectRow checks those as zero bytes. For the row at 2823 this gives 30 entries 9 bytes apart:
// 2796 to 2823, 2805 to 2832 and so on.
std::vector<Entry> Entries(const Row& r) {
  if (r.Capacity == 0) return {{r.From, r.To, r.FromSize - 1, r.Size - 1}};
  std::vector<Entry> out;
  for (uint32_t at = 0; at < r.FromSize; at += r.Capacity + 1) {
    out.push_back({r.From + at, r.To + at, r.Capacity, r.Capacity});
  }
  return out;
}

// How long the old strings claim to be: exactly their capacity, a length that varies with the
// offset, or 255, more than any field of the table can hold.
enum class Lengths { Full, Various, Damaged };

// Random bytes everywhere; every string the table copies gets a length byte by the rule.
ConfigRecord5282 OldRecord(Lengths rule, uint32_t seed) {
  ConfigRecord5282 rec;
  std::mt19937 gen(seed);
  // The text and the bytes behind it are random too, so a conversion that copied a whole field
  // instead of its text would leave bytes that the zero checks catch. The fixed seed repeats the
  // same record on each run.
  for (uint8_t& b : rec) b = static_cast<uint8_t>(gen());
  for (const Row& r : Table()) {
    if (r.K != S) continue;
    for (const Entry& e : Entries(r)) {
      // The varied length stays within 0 to the capacity: the string at 98 with capacity 80 gets
      // 686 % 81 = 38, the one at 1051 with capacity 15 gets 7357 % 16 = 13.
      uint32_t len = rule == Lengths::Full      ? e.FromCap
                     : rule == Lengths::Damaged ? 255
                                                : (e.From * 7) % (e.FromCap + 1);
      rec[e.From] = static_cast<uint8_t>(len);
    }
  }
  return rec;
}

// True for n = 0, so a field that is completely filled passes the checks of its tail.
bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

void ExpectString(const ConfigRecord5282& old, const ConfigRecord8192& rec, const Entry& e) {
  // A length byte beyond the capacity is cut, not copied: 255 at old offset 1051, capacity 15,
  // must give 15 in the new field of 25, followed by 10 zero bytes.
  const uint32_t len = std::min<uint32_t>({old[e.From], e.FromCap, e.ToCap});
  EXPECT_EQ(len, rec[e.To]) << "length of the string at " << e.To << " from " << e.From;
  EXPECT_EQ(0, std::memcmp(old.data() + e.From + 1, rec.data() + e.To + 1, len))
      << "text of the string at " << e.To << " from " << e.From;
  EXPECT_TRUE(AllZero(rec.data() + e.To + 1 + len, e.ToCap - len))
      << "bytes after the text at " << e.To;
}

void ExpectRow(const ConfigRecord5282& old, const ConfigRecord8192& rec, const Row& r) {
  switch (r.K) {
    case S:
      for (const Entry& e : Entries(r)) ExpectString(old, rec, e);
      // For a grown array these are the added entries; for a single string that got wider, the
      // added capacity; for an unchanged size, nothing.
      EXPECT_TRUE(AllZero(rec.data() + r.To + r.FromSize, r.Size - r.FromSize))
          << "entries past the old ones at " << r.To;
      return;
    case B:
      EXPECT_EQ(0, std::memcmp(old.data() + r.From, rec.data() + r.To, r.FromSize))
          << "bytes at " << r.To << " from " << r.From;
      EXPECT_TRUE(AllZero(rec.data() + r.To + r.FromSize, r.Size - r.FromSize))
          << "entries past the old ones at " << r.To;
      return;
    case Z:
    case Empty:
      EXPECT_TRUE(AllZero(rec.data() + r.To, r.Size)) << "zero field at " << r.To;
      return;
    case Attach: {
      // The root's length byte is limited to 80 as in the other strings, since the damaged records
      // hold 255 there.
      std::string root(reinterpret_cast<const char*>(old.data() + 18),
                       std::min<uint32_t>(old[17], 80));
      // The cut comes after joining, so a root of 80 characters leaves no room and the attach path
      // equals the root.
      std::string attach = (root + "attach/").substr(0, 80);
      EXPECT_EQ(attach.size(), rec[908]);
      EXPECT_EQ(attach, std::string(reinterpret_cast<const char*>(rec.data() + 909), rec[908]));
      EXPECT_TRUE(AllZero(rec.data() + 909 + attach.size(), 80 - attach.size()));
      return;
    }
  }
}

// A missing, doubled or misplaced row makes the running end differ from the next offset, and the
// test stops there.
TEST(ConfigA47, TableCoversTheNewRecordExactly) {
  uint32_t at = 0;
  for (const Row& r : Table()) {
    ASSERT_EQ(at, r.To);
    at += r.Size;
  }
  EXPECT_EQ(8192u, at);
}

class ConfigA47Fields : public ::testing::TestWithParam<Lengths> {};

TEST_P(ConfigA47Fields, EveryFieldComesFromItsOldField) {
  // The seeds are 46, 47 and 48, one for each length rule, so the three runs also differ in their
  // other bytes.
  const ConfigRecord5282 old = OldRecord(GetParam(), 46 + static_cast<uint32_t>(GetParam()));
  ConfigRecord8192 rec;
  rec.fill(0xAA);  // the conversion must set every byte itself
  ConvertConfigA46(old, rec);
  for (const Row& r : Table()) ExpectRow(old, rec, r);
}

INSTANTIATE_TEST_SUITE_P(StringLengths, ConfigA47Fields,
                         ::testing::Values(Lengths::Full, Lengths::Various, Lengths::Damaged));

std::string NewText(const ConfigRecord8192& rec, uint32_t offset) {
  return std::string(reinterpret_cast<const char*>(rec.data() + offset + 1), rec[offset]);
}

// Writes the length byte and the characters and leaves what follows. The text must fit its field,
// or it would run into the next one.
void SetOldText(ConfigRecord5282& rec, uint32_t offset, const std::string& text) {
  rec[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(rec.data() + offset + 1, text.data(), text.size());
}

TEST(ConfigA47, AttachPathFollowsTheRootPath) {
  struct Case {
    std::string Root, Attach;
  };
  // The names give the full length with both slashes: 1 + 70 + 1 = 72. With the 7 characters of
  // "attach/", 72 gives 79 and 73 exactly 80; 74 loses the final "/", and 75 loses "h/".
  const std::string r72 = "/" + std::string(70, 'a') + "/";
  const std::string r73 = "/" + std::string(71, 'a') + "/";
  const std::string r74 = "/" + std::string(72, 'a') + "/";
  const std::string r75 = "/" + std::string(73, 'a') + "/";
  for (const Case& c : {Case{"/bbs/", "/bbs/attach/"}, Case{r72, r72 + "attach/"},
                        Case{r73, r73 + "attach/"}, Case{r74, r74 + "attach"},
                        Case{r75, r75 + "attac"}, Case{"", "attach/"}}) {
    ConfigRecord5282 old{};
    SetOldText(old, 17, c.Root);
    ConfigRecord8192 rec;
    ConvertConfigA46(old, rec);
    EXPECT_EQ(c.Attach, NewText(rec, 908)) << "root length " << c.Root.size();
  }
}

TEST(ConfigA47, FullThirtyEntryArraysGrowToFiftyWithEmptyTail) {
  ConfigRecord5282 old{};
  // Values start at 1, so a kept entry can't be mistaken for the zero tail. The 25-character names
  // wrap after 'z': entries 27 to 30 use 'a' to 'd' again.
  for (uint32_t i = 0; i < 30; ++i) {
    std::memset(old.data() + 2316 + 8 * i, static_cast<int>(i + 1), 8);
    old[2556 + i] = static_cast<uint8_t>(i + 1);
    SetOldText(old, 2796 + 9 * i, std::string(8, static_cast<char>('A' + i)));
    SetOldText(old, 3066 + 26 * i, std::string(25, static_cast<char>('a' + i % 26)));
  }
  ConfigRecord8192 rec;
  ConvertConfigA46(old, rec);
  for (uint32_t i = 0; i < 50; ++i) {
    const bool kept = i < 30;
    // Looking at the last of the 8 bytes shows that the entry arrived in full and at the right
    // distance.
    EXPECT_EQ(kept ? i + 1 : 0u, rec[2373 + 8 * i + 7]) << "entry " << i + 1;
    EXPECT_EQ(kept ? i + 1 : 0u, rec[2773 + i]) << "entry " << i + 1;
    EXPECT_EQ(kept ? std::string(8, static_cast<char>('A' + i)) : "", NewText(rec, 2823 + 9 * i));
    EXPECT_EQ(kept ? std::string(25, static_cast<char>('a' + i % 26)) : "",
              NewText(rec, 3273 + 26 * i));
  }
}

TEST(ConfigA47, NamedFieldsAndTheEmptiedString) {
  ConfigRecord5282 old{};
  SetOldText(old, 0, "1.12 A46");
  // Offset 1020 holds different fields in the two records. The old string there belongs at 1051 in
  // the new one, and the old string at 1051 moves on to 1082, so a conversion that kept offsets
  // would fail here.
  SetOldText(old, 1020, "moved");
  SetOldText(old, 1051, "fifteen-chars!!");
  SetOldText(old, 1158, "default");
  ConfigRecord8192 rec;
  ConvertConfigA46(old, rec);
  // The conversion copies the version text as it is; it does not raise it to the new version.
  EXPECT_EQ("1.12 A46", NewText(rec, 0));
  EXPECT_EQ("", NewText(rec, 1020));
  EXPECT_EQ("moved", NewText(rec, 1051));
  EXPECT_EQ("fifteen-chars!!", NewText(rec, 1082));
  EXPECT_EQ("default", NewText(rec, 1188));
}

}  // namespace
}  // namespace tarpon
