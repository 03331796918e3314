// theme.dat: one record per installed theme, a flat array of fixed-size little-endian records
// without a header. Text fields are short strings (length byte, then the characters).
//
// Revision 1.10 records (RecThemeEntryOld) are 768 bytes, revision 1.12 records
// (RecThemeEntry) 576 bytes. Both begin with the same 397 bytes (flags, names, paths and input
// field settings); the percentage bars are 13-byte RecPercentBar records in both revisions;
// the 1.12 record holds four 16-byte RecBoxStyle records where the 1.10 record held one
// 10-byte box style.
#ifndef TARPON_THEME_THEME_LAYOUT_H_
#define TARPON_THEME_THEME_LAYOUT_H_

#include <array>
#include <cstdint>
#include <string>

#include "support/record.h"

namespace tarpon {

// RecPercentBar, 13 bytes, the same in both revisions.
namespace percent_bar_layout {
constexpr Field Size{0, 1};
constexpr Field LowChar{1, 1};
constexpr Field LowAttr{2, 1};
constexpr Field HighChar{3, 1};
constexpr Field HighAttr{4, 1};
constexpr Field Format{5, 1};
constexpr Field Y{6, 1};
constexpr Field Active{7, 1};  // Boolean byte: 0 false, anything else true
constexpr Field X{8, 1};
constexpr Field Extra{9, 4};  // carried along, not interpreted
constexpr uint32_t kSize = 13;
constexpr Field kFields[] = {Size, LowChar, LowAttr, HighChar, HighAttr, Format, Y, Active, X, Extra};
static_assert(FieldsTile(kFields, kSize));
}  // namespace percent_bar_layout

// RecBoxStyle, 16 bytes, revision 1.12.
namespace box_style_layout {
constexpr Field Frame{0, 1};
constexpr Field BoxMisc{1, 1};
constexpr Field Attr1{2, 1};
constexpr Field Attr2{3, 1};
constexpr Field Attr3{4, 1};
constexpr Field Attr4{5, 1};
constexpr Field Shadow{6, 1};  // Boolean byte
constexpr Field ShadowAttr{7, 1};
constexpr Field HeaderAttr{8, 1};
constexpr Field HeaderType{9, 1};
constexpr Field OKAttr{10, 1};
constexpr Field TextAttr{11, 1};
constexpr Field BarLow{12, 1};
constexpr Field BarLowKey{13, 1};
constexpr Field BarHigh{14, 1};
constexpr Field BarHighKey{15, 1};
constexpr uint32_t kSize = 16;
constexpr Field kFields[] = {Frame,      BoxMisc,    Attr1,   Attr2,  Attr3,     Attr4,
                             Shadow,     ShadowAttr, HeaderAttr, HeaderType, OKAttr, TextAttr,
                             BarLow,     BarLowKey,  BarHigh, BarHighKey};
static_assert(FieldsTile(kFields, kSize));
}  // namespace box_style_layout

// RecThemeEntry, revision 1.12, 576 bytes.
namespace theme_entry_576 {
constexpr Field Flags{0, 4};
constexpr Field FileName = StringField(4, 20);
constexpr Field Desc = StringField(25, 40);
constexpr Field TextPath = StringField(66, 80);
constexpr Field MenuPath = StringField(147, 80);
constexpr Field ScriptPath = StringField(228, 80);
constexpr Field Path4 = StringField(309, 80);
constexpr Field Misc1{390, 3};
constexpr Field TextColor{393, 1};
constexpr Field FillColor{394, 1};
constexpr Field FillChar{395, 1};
constexpr Field PassChar{396, 1};
constexpr Field Misc2{397, 5};
constexpr Field FileTagChar{402, 1};
constexpr Field Misc3{403, 2};
constexpr Field NewMsgChar{405, 1};
constexpr Field NewVoteChar{406, 1};
constexpr uint32_t kBarCount = 5;  // voting, file listings, message reading, gallery, viewer
constexpr Field Bars{407, kBarCount * percent_bar_layout::kSize};
constexpr Field Colors{472, 10};  // custom colours T0 ... T9
constexpr Field Misc4{482, 1};
constexpr uint32_t kBoxCount = 4;
constexpr Field Boxes{483, kBoxCount * box_style_layout::kSize};
constexpr Field Reserved{547, 29};
constexpr uint32_t kSize = 576;
constexpr Field kFields[] = {Flags,     FileName,  Desc,     TextPath,    MenuPath,   ScriptPath,
                             Path4,     Misc1,     TextColor, FillColor,  FillChar,   PassChar,
                             Misc2,     FileTagChar, Misc3,  NewMsgChar,  NewVoteChar, Bars,
                             Colors,    Misc4,     Boxes,    Reserved};
static_assert(FieldsTile(kFields, kSize));

// Flags bits.
constexpr uint32_t kFlagAscii = 1;
constexpr uint32_t kFlagAnsi = 2;
constexpr uint32_t kFlagLightBarYN = 4;
constexpr uint32_t kFlagFallbackDefault = 8;  // fall back to the system's default theme

// The bytes written to Misc2 by the 1.10 -> 1.12 conversion (93 ']' and 91 '[').
constexpr std::array<uint8_t, 5> kMisc2Value = {0, 93, 9, 91, 9};

// Offset of bar slot (0-based) and box (0-based).
constexpr uint32_t BarOffset(uint32_t slot) { return Bars.Offset + slot * percent_bar_layout::kSize; }
constexpr uint32_t BoxOffset(uint32_t box) { return Boxes.Offset + box * box_style_layout::kSize; }
}  // namespace theme_entry_576

// RecThemeEntryOld, revision 1.10, 768 bytes. The first 397 bytes are the fields of the same
// names in theme_entry_576.
namespace theme_entry_768 {
constexpr Field Flags = theme_entry_576::Flags;
constexpr Field FileName = theme_entry_576::FileName;
constexpr Field Desc = theme_entry_576::Desc;
constexpr Field TextPath = theme_entry_576::TextPath;
constexpr Field MenuPath = theme_entry_576::MenuPath;
constexpr Field ScriptPath = theme_entry_576::ScriptPath;
constexpr Field Path4 = theme_entry_576::Path4;
constexpr Field Misc1 = theme_entry_576::Misc1;
constexpr Field TextColor = theme_entry_576::TextColor;
constexpr Field FillColor = theme_entry_576::FillColor;
constexpr Field FillChar = theme_entry_576::FillChar;
constexpr Field PassChar = theme_entry_576::PassChar;
constexpr Field Unused397{397, 1};
constexpr Field FileTagChar{398, 1};
constexpr Field Misc3{399, 2};
constexpr Field NewMsgChar{401, 1};
constexpr Field NewVoteChar{402, 1};
constexpr uint32_t kBarSlots = 6;  // slot 5 (index 4) is not carried over
constexpr Field Bars{403, kBarSlots * percent_bar_layout::kSize};
constexpr Field Unused481{481, 78};
constexpr Field Colors{559, 10};
constexpr Field Misc4{569, 1};
// The single 1.10 box style: Frame, Attr1-4, Shadow, ShadowAttr, HeaderAttr, OKAttr, TextAttr.
constexpr Field BoxFrame{570, 1};
constexpr Field BoxAttr1{571, 1};
constexpr Field BoxAttr2{572, 1};
constexpr Field BoxAttr3{573, 1};
constexpr Field BoxAttr4{574, 1};
constexpr Field BoxShadow{575, 1};
constexpr Field BoxShadowAttr{576, 1};
constexpr Field BoxHeaderAttr{577, 1};
constexpr Field BoxOKAttr{578, 1};
constexpr Field BoxTextAttr{579, 1};
constexpr Field Unused580{580, 188};
constexpr uint32_t kSize = 768;
constexpr Field kFields[] = {Flags,      FileName,   Desc,        TextPath,    MenuPath,
                             ScriptPath, Path4,      Misc1,       TextColor,   FillColor,
                             FillChar,   PassChar,   Unused397,   FileTagChar, Misc3,
                             NewMsgChar, NewVoteChar, Bars,       Unused481,   Colors,
                             Misc4,      BoxFrame,   BoxAttr1,    BoxAttr2,    BoxAttr3,
                             BoxAttr4,   BoxShadow,  BoxShadowAttr, BoxHeaderAttr, BoxOKAttr,
                             BoxTextAttr, Unused580};
static_assert(FieldsTile(kFields, kSize));

constexpr uint32_t BarOffset(uint32_t slot) { return Bars.Offset + slot * percent_bar_layout::kSize; }
}  // namespace theme_entry_768

// One 1.12 theme record, as its bytes.
struct RecThemeEntry {
  std::array<uint8_t, theme_entry_576::kSize> Raw{};

  uint32_t Flags() const { return Get32(Raw.data(), theme_entry_576::Flags); }
  std::string FileName() const { return GetString(Raw.data(), theme_entry_576::FileName); }
  std::string Desc() const { return GetString(Raw.data(), theme_entry_576::Desc); }
  std::string TextPath() const { return GetString(Raw.data(), theme_entry_576::TextPath); }
  std::string MenuPath() const { return GetString(Raw.data(), theme_entry_576::MenuPath); }
  std::string ScriptPath() const { return GetString(Raw.data(), theme_entry_576::ScriptPath); }
  uint8_t Byte(Field f) const { return Get8(Raw.data(), f); }
};

// A percentage bar, decoded.
struct RecPercentBar {
  uint8_t Size = 0, LowChar = 0, LowAttr = 0, HighChar = 0, HighAttr = 0, Format = 0, Y = 0,
          Active = 0, X = 0;
  uint32_t Extra = 0;
};

// A 1.12 box style, decoded.
struct RecBoxStyle {
  uint8_t Frame = 0, BoxMisc = 0, Attr1 = 0, Attr2 = 0, Attr3 = 0, Attr4 = 0, Shadow = 0,
          ShadowAttr = 0, HeaderAttr = 0, HeaderType = 0, OKAttr = 0, TextAttr = 0, BarLow = 0,
          BarLowKey = 0, BarHigh = 0, BarHighKey = 0;
};

// Decodes the 13 bytes at p.
inline RecPercentBar DecodePercentBar(const uint8_t* p) {
  namespace L = percent_bar_layout;
  RecPercentBar b;
  b.Size = Get8(p, L::Size);
  b.LowChar = Get8(p, L::LowChar);
  b.LowAttr = Get8(p, L::LowAttr);
  b.HighChar = Get8(p, L::HighChar);
  b.HighAttr = Get8(p, L::HighAttr);
  b.Format = Get8(p, L::Format);
  b.Y = Get8(p, L::Y);
  b.Active = Get8(p, L::Active);
  b.X = Get8(p, L::X);
  b.Extra = Get32(p, L::Extra);
  return b;
}

// Decodes the 16 bytes at p.
inline RecBoxStyle DecodeBoxStyle(const uint8_t* p) {
  namespace L = box_style_layout;
  RecBoxStyle s;
  s.Frame = Get8(p, L::Frame);
  s.BoxMisc = Get8(p, L::BoxMisc);
  s.Attr1 = Get8(p, L::Attr1);
  s.Attr2 = Get8(p, L::Attr2);
  s.Attr3 = Get8(p, L::Attr3);
  s.Attr4 = Get8(p, L::Attr4);
  s.Shadow = Get8(p, L::Shadow);
  s.ShadowAttr = Get8(p, L::ShadowAttr);
  s.HeaderAttr = Get8(p, L::HeaderAttr);
  s.HeaderType = Get8(p, L::HeaderType);
  s.OKAttr = Get8(p, L::OKAttr);
  s.TextAttr = Get8(p, L::TextAttr);
  s.BarLow = Get8(p, L::BarLow);
  s.BarLowKey = Get8(p, L::BarLowKey);
  s.BarHigh = Get8(p, L::BarHigh);
  s.BarHighKey = Get8(p, L::BarHighKey);
  return s;
}

// Bar slot (0-based, voting first) and box (0-based) of a 1.12 record.
inline RecPercentBar PercentBarOf(const RecThemeEntry& e, uint32_t slot) {
  return DecodePercentBar(e.Raw.data() + theme_entry_576::BarOffset(slot));
}
inline RecBoxStyle BoxStyleOf(const RecThemeEntry& e, uint32_t box) {
  return DecodeBoxStyle(e.Raw.data() + theme_entry_576::BoxOffset(box));
}

}  // namespace tarpon

#endif  // TARPON_THEME_THEME_LAYOUT_H_
