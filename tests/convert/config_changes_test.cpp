// The in-place changes of the 5282-byte configuration record. Offsets are written out as
// numbers here, independently of config_layout.h, so that a wrong offset there fails.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "convert/config.h"

namespace tarpon {
namespace {

// Checks the functions that change a configuration record in place, starting from random bytes.
// The exact tests copy the record, write the expected changes into the copy by number, run the
// function and compare all 5282 bytes, so a byte changed outside the list fails as surely as a
// missed one. Other tests look at single fields, for cut paths and lower-casing, or at a repeated
// run. The last one runs the changes in chain order, since later ones overwrite or build on the
// slots left by earlier ones.
ConfigRecord5282 RandomRecord(uint32_t seed) {
  ConfigRecord5282 rec;
  std::mt19937 gen(seed);
  for (uint8_t& b : rec) b = static_cast<uint8_t>(gen());
  return rec;
}

// Bytes after the text keep their random values, and several tests rely on this to show that a
// change writes no further than the text.
void SetText(ConfigRecord5282& rec, uint32_t offset, const std::string& text) {
  rec[offset] = static_cast<uint8_t>(text.size());
  std::memcpy(rec.data() + offset + 1, text.data(), text.size());
}

std::string Text(const ConfigRecord5282& rec, uint32_t offset) {
  return std::string(reinterpret_cast<const char*>(rec.data() + offset + 1), rec[offset]);
}

// The last offset is included: 13 to 16 is four bytes.
void Fill(ConfigRecord5282& rec, uint32_t first, uint32_t last, uint8_t value) {
  for (uint32_t i = first; i <= last; ++i) rec[i] = value;
}

// The default slot: 0, 0, 9 (16-bit), 1000 (32-bit), 1, "YYYY.MM.DD HH:II:SS", zero after it.
void DefaultSlots(ConfigRecord5282& rec) {
  // Numbers are stored low byte first: 0xE8, 0x03 is 0x03E8 = 1000. The final 19 is the length of
  // the text copied to slot + 10. Head and text take 29 of the slot's 35 bytes, which leaves 6
  // zeros.
  static const uint8_t kHead[] = {0, 0, 9, 0, 0xE8, 0x03, 0, 0, 1, 19};
  for (uint32_t slot : {2656u, 2691u, 2726u, 2761u}) {
    Fill(rec, slot, slot + 34, 0);
    std::memcpy(rec.data() + slot, kHead, sizeof kHead);
    std::memcpy(rec.data() + slot + 10, "YYYY.MM.DD HH:II:SS", 19);
  }
}

// Every byte at which the two records differ, so that a failure shows where.
std::string Differences(const ConfigRecord5282& want, const ConfigRecord5282& got) {
  std::string out;
  int shown = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == got[i]) continue;
    // Twelve differences are printed and a thirteenth becomes "...". Equal records give an empty
    // string.
    if (++shown > 12) return out + " ...";
    out += " @" + std::to_string(i) + " want " + std::to_string(want[i]) + " got " +
           std::to_string(got[i]);
  }
  return out;
}

TEST(ConfigChanges, A37ZeroesCopiesAndSetsExactlyItsList) {
  ConfigRecord5282 rec = RandomRecord(37);
  // The string at 503 is the source of the copy at 4558, so it needs a known, valid length in
  // place of a random one.
  SetText(rec, 503, std::string(50, 'p'));
  ConfigRecord5282 want = rec;
  Fill(want, 13, 16, 0);
  // Both ends of each pair are included. The first range, 2586 to 2795, also clears the four
  // slots, which A39 fills afterwards.
  for (auto [first, last] : {std::pair{2586u, 2795u}, {1137u, 1157u}, {4391u, 4412u},
                             {4414u, 4435u}, {4471u, 4503u}, {4639u, 4645u}, {4735u, 4765u},
                             {4883u, 5281u}}) {
    Fill(want, first, last, 0);
  }
  want[4525] = 0;
  // Length byte and characters only: the rest of the field at 4558 keeps its bytes.
  want[4558] = 50;
  Fill(want, 4559, 4608, 'p');
  want[4727] = 1;
  want[4728] = 0;
  ApplyConfigChangesA37(rec);
  EXPECT_EQ(want, rec) << Differences(want, rec);
}

TEST(ConfigChanges, A39SetsSlotDefaultsAndItsBytes) {
  ConfigRecord5282 rec = RandomRecord(39);
  ConfigRecord5282 want = rec;
  DefaultSlots(want);
  want[4124] = 50;
  want[4883] = 1;
  want[4884] = 7;
  Fill(want, 4885, 4888, 0);
  const uint8_t k1000[] = {0xE8, 0x03, 0, 0};
  std::memcpy(want.data() + 4889, k1000, 4);
  ApplyConfigChangesA39(rec);
  EXPECT_EQ(want, rec) << Differences(want, rec);
}

TEST(ConfigChanges, A39TwiceEqualsOnce) {
  ConfigRecord5282 once = RandomRecord(390);
  ApplyConfigChangesA39(once);
  ConfigRecord5282 twice = once;
  ApplyConfigChangesA39(twice);
  EXPECT_EQ(once, twice);
}

TEST(ConfigChanges, A43SetsSlotsThemePathAndLowerCaseTheme) {
  ConfigRecord5282 rec = RandomRecord(43);
  SetText(rec, 17, "/bbs/");
  SetText(rec, 1158, "DeFault");
  ConfigRecord5282 want = rec;
  DefaultSlots(want);
  // Bytes 4883 to 4892, which A39 sets, are left out here on purpose: A43 must keep what they
  // hold.
  want[4124] = 50;
  SetText(want, 341, "/bbs/themes/");
  SetText(want, 1158, "default");
  ApplyConfigChangesA43(rec);
  EXPECT_EQ(want, rec) << Differences(want, rec);
}

TEST(ConfigChanges, A43ThemePathIsCutAtEightyCharacters) {
  struct Case {
    size_t RootLength;
    std::string Tail;  // what follows the root in ThemePath
  };
  // "themes/" has 7 characters and the field holds 80: a root of 73 just fits, 74 loses the "/",
  // 75 loses "s/", and a root of 80 leaves no room at all.
  for (const Case& c : {Case{72, "themes/"}, Case{73, "themes/"}, Case{74, "themes"},
                        Case{75, "theme"}, Case{80, ""}}) {
    ConfigRecord5282 rec = RandomRecord(430);
    const std::string root = "/" + std::string(c.RootLength - 2, 'r') + "/";
    SetText(rec, 17, root);
    ApplyConfigChangesA43(rec);
    EXPECT_EQ(root.substr(0, 80) + c.Tail, Text(rec, 341)) << "root length " << c.RootLength;
    EXPECT_LE(rec[341], 80);
  }
}

TEST(ConfigChanges, A43LowerCasesOnlyAsciiLetters) {
  struct Case {
    std::string Before, After;
  };
  // The bytes 0xC4 and 0xE9 lie outside ASCII and must stay, while the Z between them changes; a
  // lower-casing that depends on the locale could alter them.
  for (const Case& c : {Case{"BLUE", "blue"}, Case{"green", "green"}, Case{"12_-!", "12_-!"},
                        Case{"\xC4Z\xE9", "\xC4z\xE9"}, Case{"", ""}}) {
    ConfigRecord5282 rec = RandomRecord(431);
    SetText(rec, 1158, c.Before);
    ConfigRecord5282 want = rec;
    ApplyConfigChangesA43(rec);
    EXPECT_EQ(c.After, Text(rec, 1158));
    // Only the characters may change; the bytes after the text keep theirs.
    EXPECT_TRUE(std::equal(want.begin() + 1159 + c.Before.size(), want.begin() + 1179,
                           rec.begin() + 1159 + c.Before.size()));
  }
}

TEST(ConfigChanges, A44SetsTheFirstByteOfEachSlot) {
  ConfigRecord5282 rec = RandomRecord(44);
  ConfigRecord5282 want = rec;
  for (uint32_t slot : {2656u, 2691u, 2726u, 2761u}) want[slot] = 1;
  ApplyConfigChangesA44(rec);
  EXPECT_EQ(want, rec) << Differences(want, rec);
}

TEST(ConfigChanges, ChainFromA37LeavesTheSlotsEnabledWithDefaults) {
  ConfigRecord5282 rec = RandomRecord(4344);
  ApplyConfigChangesA37(rec);
  ApplyConfigChangesA39(rec);
  // This is the high byte of the slot's 16-bit 9; had it survived, the value would read 0x5509.
  rec[2656 + 3] = 0x55;  // a change between A39 and A43 is lost
  ApplyConfigChangesA43(rec);
  ApplyConfigChangesA44(rec);
  ConfigRecord5282 slots{};
  // The expected slots are built at their real offsets in a second record, so both sides are
  // compared at the same position over the full 35 bytes.
  DefaultSlots(slots);
  for (uint32_t slot : {2656u, 2691u, 2726u, 2761u}) {
    slots[slot] = 1;
    EXPECT_TRUE(std::equal(rec.begin() + slot, rec.begin() + slot + 35, slots.begin() + slot))
        << "slot at " << slot;
  }
}

}  // namespace
}  // namespace tarpon
