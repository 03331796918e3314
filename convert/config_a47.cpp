// The 5282-byte to 8192-byte conversion of the configuration record, as one table of copies.
//
// Each row copies one field (or a run of fields) of the old record into the new one:
//   String   a short string; its text is kept up to the new capacity, the rest is zero
//   Strings  consecutive short strings of equal capacity; each one copied as a String, and
//            entries of a longer new array past the old ones stay zero
//   Bytes    raw bytes, copied unchanged; a longer new field keeps zero after them
// Fields named in no row (ConfigValue2, the string at 1020, AttachPath, the tail) are written
// by ConvertConfigA46 itself or stay zero.
#include <cstring>

#include "convert/config.h"
#include "support/strings.h"

namespace tarpon {
namespace {

enum class CopyKind : uint8_t { String, Strings, Bytes };

struct CopyRow {
  CopyKind Kind;
  Field To;
  Field From;
  uint32_t EntrySize = 0;  // Strings only: bytes per string
};

constexpr CopyRow Str(Field to, Field from) { return {CopyKind::String, to, from}; }
constexpr CopyRow Strs(Field to, Field from, uint32_t capacity) {
  return {CopyKind::Strings, to, from, capacity + 1};
}
constexpr CopyRow Raw(Field to, Field from) { return {CopyKind::Bytes, to, from}; }

namespace o = config_5282;
namespace n = config_8192;

// In the order of the new layout.
constexpr CopyRow kRows[] = {
    Str(n::DataVersion, o::DataVersion),
    Raw(n::ConfigValue1, o::ConfigValue1),
    Str(n::RootPath, o::RootPath),
    Str(n::DataPath, o::DataPath),
    Str(n::ConfigPath3, o::ConfigPath3),
    Str(n::ConfigPath4, o::ConfigPath4),
    Str(n::ThemePath, o::ThemePath),
    Str(n::Str422, o::Str746),
    Str(n::Str503, o::Str422),
    Str(n::Str584, o::Str584),
    Str(n::Str665, o::Str665),
    Str(n::Str746, o::Str4646),
    Str(n::Str827, o::Str908),
    Str(n::Str989, o::Str989),
    Str(n::Str1051, o::Str1020),
    Str(n::Str1082, o::Str1051),
    Str(n::Str1108, o::Str1067),
    Str(n::Str1134, o::Str1083),
    Raw(n::Word1165, o::Word1114),
    Str(n::Str1167, o::Str1116),
    Str(n::DefaultTheme, o::DefaultTheme),
    Raw(n::Raw1209, o::Raw1179),
    Str(n::Str1216, o::Str1186),
    Raw(n::Byte1247, SubField(o::Raw4729, 3, 1)),
    Raw(n::Byte1248, SubField(o::Raw4729, 2, 1)),
    Str(n::Str1249, o::Str4504),
    Raw(n::Raw1270, o::Raw1217),
    Raw(n::Word1273, o::Word1220),
    Raw(n::Raw1275, o::Raw1222),
    Str(n::Str1277, o::Str1224),
    Str(n::Str1298, o::Str1245),
    Strs(n::Strs1324, FieldSpan(o::Str1261, o::Str1354), 30),
    Raw(n::Byte1448, SubField(o::Raw4436, 1, 1)),
    Raw(n::Byte1449, SubField(o::Raw4729, 1, 1)),
    Raw(n::Byte1450, SubField(o::Raw4436, 2, 1)),
    Raw(n::Byte1451, SubField(o::Raw4893, 1, 1)),
    Strs(n::Strs1452, o::Strs1385, 60),
    Raw(n::Raw1940, o::Raw1873),
    Raw(n::Word1945, o::Word1878),
    Str(n::Str1947, o::Str1880),
    Raw(n::Byte1973, o::Byte1896),
    Raw(n::Word1974, o::Word1897),
    Raw(n::Word1976, o::Word1899),
    Raw(n::Raw1978, o::Raw1901),
    Raw(n::Byte1980, SubField(o::Raw4893, 4, 1)),
    Raw(n::Word1981, o::Word4898),
    Raw(n::Raw1983, o::Raw1903),
    Raw(n::Byte2007, SubField(o::Raw4729, 0, 1)),
    Raw(n::Byte2008, o::ClearedAtA37),
    Raw(n::Raw2009, o::Raw1927),
    Raw(n::Raw2179, o::Raw2097),
    Str(n::Str2184, o::Str2102),
    Raw(n::Raw2235, SubField(o::Raw2153, 0, 3)),
    Raw(n::Byte2238, o::Byte4766),
    Raw(n::Raw2239, SubField(o::Raw2153, 3, 5)),
    Strs(n::Strs2244, FieldSpan(o::Str2161, o::Str2223), 30),
    Str(n::Str2337, o::Str4526),
    Raw(n::Byte2368, o::Byte4470),
    Raw(n::Byte2369, SubField(o::Raw4729, 4, 1)),
    Raw(n::Byte2370, SubField(o::Raw4729, 5, 1)),
    Raw(n::Byte2371, o::Byte4557),
    Raw(n::Byte2372, SubField(o::Raw4893, 2, 1)),
    Raw(n::Raw2373, o::Raw2316),
    Raw(n::Raw2773, o::Raw2556),
    Strs(n::Strs2823, o::Strs2796, 8),
    Strs(n::Strs3273, o::Strs3066, 25),
    Raw(n::ConfigSlots, o::ConfigSlots),
    Raw(n::Word4713, o::Word3846),
    Raw(n::Word4715, o::Word3848),
    Str(n::Str4717, o::Str3850),
    Str(n::Str4722, o::Str3855),
    Strs(n::Strs4731, FieldSpan(o::Str3864, o::Str4026), 80),
    Str(n::Str4974, o::Str503),
    Str(n::Str5055, o::Str4558),
    Raw(n::Raw5136, o::Raw4107),
    Raw(n::Word5141, o::Word4112),
    Raw(n::Byte5143, o::Byte4114),
    Raw(n::Int5144, o::Int4115),
    Raw(n::Int5148, o::Int4119),
    Raw(n::Raw5152, FieldSpan(o::Byte4123, o::Raw4125)),
    Str(n::Str5158, o::Str4129),
    Strs(n::Strs5239, FieldSpan(o::Str4210, o::Str4334), 30),
    Str(n::Str5394, o::Str4439),
    Raw(n::Byte5425, o::OnAtA37),
    Raw(n::Byte5426, o::OffAtA37),
    Str(n::Str5427, o::Str4365),
    Raw(n::Byte5488, SubField(o::Raw4436, 0, 1)),
    Raw(n::Byte5489, o::Byte4413),
    Raw(n::Byte5490, SubField(o::Raw4893, 3, 1)),
    Raw(n::Byte5491, SubField(o::Raw4880, 2, 1)),
    Raw(n::Byte5492, SubField(o::Raw4893, 0, 1)),
    Str(n::Str5493, o::Str4767),
    Str(n::Str5554, o::Str4828),
    Str(n::Str5615, o::Str4859),
    Raw(n::Raw5744, SubField(o::Raw4880, 0, 2)),
    Raw(n::Raw5746, FieldSpan(o::OnAtA39, o::Raw4885)),
    Raw(n::Int5752, o::ThousandAtA39),
};

constexpr bool RowFits(const CopyRow& row) {
  if (row.From.End() > o::kSize || row.To.End() > n::kSize) return false;
  switch (row.Kind) {
    case CopyKind::String:
      return row.From.Size >= 2 && row.To.Size >= 2;
    case CopyKind::Strings:
      return row.EntrySize >= 2 && row.From.Size % row.EntrySize == 0 &&
             row.To.Size % row.EntrySize == 0 && row.From.Size <= row.To.Size;
    case CopyKind::Bytes:
      return row.From.Size <= row.To.Size;
  }
  return false;
}

constexpr bool RowsFit() {
  for (const CopyRow& row : kRows) {
    if (!RowFits(row)) return false;
  }
  return true;
}
static_assert(RowsFit(), "every copy stays inside both records and fits its new field");

void ApplyRow(const CopyRow& row, const uint8_t* old, uint8_t* out) {
  switch (row.Kind) {
    case CopyKind::String:
      CopyString(out, row.To, old, row.From);
      break;
    case CopyKind::Strings:
      for (uint32_t at = 0; at < row.From.Size; at += row.EntrySize) {
        CopyString(out, SubField(row.To, at, row.EntrySize), old,
                   SubField(row.From, at, row.EntrySize));
      }
      break;
    case CopyKind::Bytes:
      std::memcpy(out + row.To.Offset, old + row.From.Offset, row.From.Size);
      break;
  }
}

}  // namespace

void ConvertConfigA46(const ConfigRecord5282& old, ConfigRecord8192& out) {
  out.fill(0);
  for (const CopyRow& row : kRows) ApplyRow(row, old.data(), out.data());
  // ConfigValue2 and the tail stay zero; the string at 1020 gets length 0.
  PutString(out.data(), n::Str1020, "");
  const std::string root = GetString(out.data(), n::RootPath);
  PutString(out.data(), n::AttachPath, ShortCat({root, "attach", "/"}));
}

}  // namespace tarpon
