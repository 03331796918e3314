// Little-endian fields and short strings inside record buffers.
//
// Every record of the data files is a flat little-endian byte layout. Integers are stored
// least-significant byte first; a short string field string[N] occupies N+1 bytes: a length
// byte followed by up to N characters. Records are always decoded and encoded through these
// helpers on byte buffers, never by casting a struct over the bytes.
#ifndef TARPON_SUPPORT_RECORD_H_
#define TARPON_SUPPORT_RECORD_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tarpon {

// One field of a record layout: its offset and its size in bytes.
struct Field {
  uint32_t Offset;
  uint32_t Size;
  constexpr uint32_t End() const { return Offset + Size; }
};

// A short string field of capacity N characters: N+1 bytes.
constexpr Field StringField(uint32_t offset, uint32_t capacity) { return Field{offset, capacity + 1}; }
constexpr uint32_t Capacity(Field f) { return f.Size - 1; }

// True when the fields, in the order given, follow each other without gap or overlap from
// offset 0 and end exactly at total. Layouts assert this at compile time.
template <size_t N>
constexpr bool FieldsTile(const Field (&fields)[N], uint32_t total) {
  uint32_t at = 0;
  for (const Field& f : fields) {
    if (f.Offset != at) return false;
    at += f.Size;
  }
  return at == total;
}

// The value with its bytes in reverse order.
template <typename T>
constexpr T ByteSwapped(T v) {
  T out = 0;
  for (size_t i = 0; i < sizeof(T); ++i) out = static_cast<T>((out << 8) | ((v >> (8 * i)) & 0xFF));
  return out;
}

// The fixed-width values are copied with memcpy (alignment safe); on a big-endian host the
// bytes are swapped into least-significant-first order.
template <typename T>
inline T LoadLittle(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwapped(v);
  return v;
}
template <typename T>
inline void StoreLittle(uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwapped(v);
  std::memcpy(p, &v, sizeof v);
}

inline uint8_t Load8(const uint8_t* p) { return p[0]; }
inline uint16_t Load16(const uint8_t* p) { return LoadLittle<uint16_t>(p); }
inline uint32_t Load32(const uint8_t* p) { return LoadLittle<uint32_t>(p); }
inline uint64_t Load64(const uint8_t* p) { return LoadLittle<uint64_t>(p); }
inline int32_t LoadI32(const uint8_t* p) { return static_cast<int32_t>(Load32(p)); }

inline void Store8(uint8_t* p, uint8_t v) { p[0] = v; }
inline void Store16(uint8_t* p, uint16_t v) { StoreLittle(p, v); }
inline void Store32(uint8_t* p, uint32_t v) { StoreLittle(p, v); }
inline void Store64(uint8_t* p, uint64_t v) { StoreLittle(p, v); }
inline void StoreI32(uint8_t* p, int32_t v) { Store32(p, static_cast<uint32_t>(v)); }

// Field-addressed forms: the field's offset inside the record buffer.
inline uint8_t Get8(const uint8_t* rec, Field f) { return Load8(rec + f.Offset); }
inline uint16_t Get16(const uint8_t* rec, Field f) { return Load16(rec + f.Offset); }
inline uint32_t Get32(const uint8_t* rec, Field f) { return Load32(rec + f.Offset); }
inline int32_t GetI32(const uint8_t* rec, Field f) { return LoadI32(rec + f.Offset); }
inline void Put8(uint8_t* rec, Field f, uint8_t v) { Store8(rec + f.Offset, v); }
inline void Put16(uint8_t* rec, Field f, uint16_t v) { Store16(rec + f.Offset, v); }
inline void Put32(uint8_t* rec, Field f, uint32_t v) { Store32(rec + f.Offset, v); }
inline void PutI32(uint8_t* rec, Field f, int32_t v) { StoreI32(rec + f.Offset, v); }
inline void Put64(uint8_t* rec, Field f, uint64_t v) { Store64(rec + f.Offset, v); }

// The text of a short string field. The length byte is clamped to the field's capacity, so a
// damaged length byte never makes the read leave the field.
inline std::string GetString(const uint8_t* rec, Field f) {
  const uint8_t* p = rec + f.Offset;
  uint32_t len = p[0];
  if (len > f.Size - 1) len = f.Size - 1;
  return std::string(reinterpret_cast<const char*>(p + 1), len);
}

// Writes the length byte and the characters of text, cut to the field's capacity. The bytes
// after the text are left as they were (zero in a freshly zeroed record).
inline void PutString(uint8_t* rec, Field f, std::string_view text) {
  uint8_t* p = rec + f.Offset;
  size_t len = text.size();
  if (len > f.Size - 1) len = f.Size - 1;
  p[0] = static_cast<uint8_t>(len);
  if (len != 0) std::memcpy(p + 1, text.data(), len);
}

// Copies the short string of field from (in src) to field to (in dst). Its length is the
// smallest of the source length byte, the source capacity and the destination capacity.
inline void CopyString(uint8_t* dst, Field to, const uint8_t* src, Field from) {
  const uint8_t* s = src + from.Offset;
  uint32_t len = s[0];
  if (len > from.Size - 1) len = from.Size - 1;
  if (len > to.Size - 1) len = to.Size - 1;
  uint8_t* d = dst + to.Offset;
  d[0] = static_cast<uint8_t>(len);
  if (len != 0) std::memmove(d + 1, s + 1, len);
}

// Copies the bytes of a field unchanged (sizes must match; the smaller size is used).
inline void CopyBytes(uint8_t* dst, Field to, const uint8_t* src, Field from) {
  std::memmove(dst + to.Offset, src + from.Offset, to.Size < from.Size ? to.Size : from.Size);
}

// One field carried from an old record layout to a new one: copied as a short string (length
// byte and characters, cut to the new capacity) or byte for byte.
struct CarriedField {
  Field From;
  Field To;
  bool IsString;
};
constexpr CarriedField CarryBytes(Field from, Field to) { return CarriedField{from, to, false}; }
constexpr CarriedField CarryString(Field from, Field to) { return CarriedField{from, to, true}; }

// True when f lies inside one field of a layout.
template <size_t N>
constexpr bool WithinOneField(Field f, const Field (&fields)[N]) {
  for (const Field& g : fields) {
    if (f.Offset >= g.Offset && f.End() <= g.End()) return true;
  }
  return false;
}

// True when every carried field fits both layouts: its source lies inside one field of the old
// layout and its target inside one field of the new one; a byte copy keeps its size and a
// string never lands in a smaller field, so nothing is cut; and no two targets overlap, so every
// carried field survives in the new record. Tables assert this at compile time.
template <size_t N, size_t OldN, size_t NewN>
constexpr bool CarriedFieldsFit(const CarriedField (&table)[N], const Field (&oldFields)[OldN],
                                const Field (&newFields)[NewN]) {
  for (size_t i = 0; i < N; ++i) {
    const CarriedField& c = table[i];
    if (!WithinOneField(c.From, oldFields) || !WithinOneField(c.To, newFields)) return false;
    if (c.IsString ? c.To.Size < c.From.Size : c.To.Size != c.From.Size) return false;
    for (size_t j = 0; j < i; ++j) {
      if (c.To.Offset < table[j].To.End() && table[j].To.Offset < c.To.End()) return false;
    }
  }
  return true;
}

// Copies every carried field of table from the old record src into the new record dst, in
// table order.
template <size_t N>
inline void CopyCarriedFields(uint8_t* dst, const uint8_t* src, const CarriedField (&table)[N]) {
  for (const CarriedField& c : table) {
    if (c.IsString) {
      CopyString(dst, c.To, src, c.From);
    } else {
      CopyBytes(dst, c.To, src, c.From);
    }
  }
}

}  // namespace tarpon

#endif  // TARPON_SUPPORT_RECORD_H_
