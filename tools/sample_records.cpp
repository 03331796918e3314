/*
 * Fills single legacy records from sample items: each builder places the item's values in the
 * fields of its layout, and most add fixed texts and pseudo-random filler for the rest. The caller
 * supplies a buffer of the layout's full size, already zeroed, because bytes that a builder does
 * not set are left as they were. Filler comes from a stream chosen by seed, record kind and index,
 * so a record can be rebuilt alone with the same bytes. Within a builder the draws follow one
 * another, so adding, removing or reordering one changes the filler after it.
 */
#include "tools/sample_records.h"

#include <cstring>
#include <iterator>

#include "convert/config_layout.h"
#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/message_bases.h"
#include "convert/scan_settings.h"
#include "convert/servers.h"
#include "convert/users.h"
#include "theme/theme_layout.h"
#include "tools/sample_random.h"

namespace tarpon::sample {
namespace {

// Stream kinds of the bytes that have no content of their own (distinct from sample_content).
enum Kind : uint64_t {
  // The kinds count up from here, config 101 to theme 107. They are part of what selects a stream,
  // so inserting a kind in the middle would renumber the later ones and change their bytes for
  // every seed; a new one belongs at the end.
  kConfigBytesKind = 101,
  kUserBytesKind,
  kMessageBaseBytesKind,
  kFileAreaBytesKind,
  kEventBytesKind,
  kServerBytesKind,
  kThemeBytesKind,
};

// Takes one draw for each byte, so a change to a field's size shifts the draws of everything
// filled after it from the same stream.
void RandomBytes(SampleRandom& random, uint8_t* record, Field f) {
  for (uint32_t i = 0; i < f.Size; ++i) record[f.Offset + i] = random.Byte();
}

// Small values for counters and switches: each byte 0..limit-1.
void SmallBytes(SampleRandom& random, uint8_t* record, Field f, uint32_t limit) {
  // The limit applies to each byte, not to the number they form: with limit 100 a two-byte field
  // can reach 99 * 256 + 99 = 25443. A limit above 256 would be cut by the cast.
  for (uint32_t i = 0; i < f.Size; ++i) record[f.Offset + i] = static_cast<uint8_t>(random.Below(limit));
}

// Element i of an array of short strings of the given capacity starting at field f.
Field StringElement(Field f, uint32_t capacity, uint32_t i) {
  // Each element takes one byte more than its capacity. With capacity 60 the elements are 61 bytes
  // apart, so element 2 starts 122 bytes after f. The index is not checked against the size of the
  // array.
  return StringField(f.Offset + i * (capacity + 1), capacity);
}

// Spares callers the narrowing cast. Only the low 16 bits are kept, so 65536 would be stored as 0;
// the values passed in this file are meant to stay below that.
void PutWord(uint8_t* record, Field f, uint32_t value) {
  Put16(record, f, static_cast<uint16_t>(value));
}

// Fixed content of one event; kind, mode and options are added when the record is built. Minute
// runs from 0 to 1439, so half past four is 4 * 60 + 30 = 270.
struct SampleEvent {
  const char* Name;
  const char* Command;
  const char* After;
  uint16_t Minute;  // minutes after midnight
};

// The events of a sample installation, one record each.
constexpr SampleEvent kSampleEvents[] = {
    {"Nightly maintenance", "./maint.sh nightly", "./pack.sh", 3 * 60},
    {"Mail toss and scan", "./mutil toss.ini", "./mutil scan.ini", 30},
    {"Weekly backup", "tar czf backup.tgz data msgs", "", 4 * 60 + 30},
    {"Network poll", "./binkd -p -P 2:280/5555 binkd.cfg", "", 22 * 60}};

// Fixed content of one server. The position in the table matters as well, because
// BuildServerRecord derives the Kind byte from it.
struct SampleServer {
  const char* Name;
  const char* Text;
  const char* Code;
  uint16_t Port;
};

// The servers of a sample installation, one record each.
constexpr SampleServer kSampleServers[] = {{"Telnet", "Telnet server", "TELNET", 23},
                                           {"SSH", "Secure shell server", "SSH", 22},
                                           {"HTTP", "Web server", "HTTP", 80},
                                           {"FTP", "File transfer server", "FTP", 21},
                                           {"NNTP", "News server", "NNTP", 119},
                                           {"BINKP", "FidoNet mailer", "BINKP", 24554}};

}  // namespace

// The paths written here must fit their fields, which the installation writer checks beforehand
// through LongestStoredPath. defaultTheme may be empty when the installation has no themes.
void BuildConfigRecord(const SampleOptions& options, const SamplePaths& paths,
                       const std::string& defaultTheme, uint8_t* record) {
  namespace C = config_5282;
  // There is a single configuration record, so its stream always has index 0.
  SampleRandom random = StreamFor(options.Seed, kConfigBytesKind, 0);
  const std::string& root = paths.Root;
  PutString(record, C::DataVersion, kSampleVersion);
  Put32(record, C::ConfigValue1, random.Below(100000));
  Put32(record, C::ConfigValue2, random.Below(1000));
  PutString(record, C::RootPath, root);
  PutString(record, C::DataPath, paths.Data);
  PutString(record, C::ConfigPath3, root + "logs/");
  PutString(record, C::ConfigPath4, root + "temp/");
  PutString(record, C::ThemePath, root + "text/");
  // Paired by position with the names below: the first field gets "msgs/", the last "inbound/".
  // The loop runs over the length of this array, so both must grow together.
  const Field directories[] = {C::Str422, C::Str503, C::Str584, C::Str665, C::Str746, C::Str827, C::Str908};
  const char* const names[] = {"msgs/", "files/", "doors/", "semaphore/", "echomail/", "netmail/", "inbound/"};
  for (size_t i = 0; i < std::size(directories); ++i) PutString(record, directories[i], root + names[i]);
  PutString(record, C::Str989, "Tarpon Sample BBS");
  PutString(record, C::Str1020, "Sam Sysop");
  PutString(record, C::Str1051, "SAMPLE");
  PutString(record, C::Str1067, "sysop");
  PutString(record, C::Str1083, "Springfield, IL");
  PutString(record, C::Str1116, "2:280/5555");
  PutString(record, C::DefaultTheme, defaultTheme);
  PutString(record, C::Str1186, "Welcome to the Tarpon Sample BBS");
  PutString(record, C::Str1224, "tarpon.example.org");
  PutString(record, C::Str1261, "Sam Sysop");
  for (uint32_t i = 0; i < 8; ++i) {
    PutString(record, StringElement(C::Strs1385, 60, i), "Menu line " + IntToText(i + 1));
  }
  const char* const levels[] = {"Guest", "New User", "Validated", "Regular", "Co-Sysop", "Sysop"};
  // Sets one access text and one title for each level at the same index: "s10" goes with "Guest"
  // and "s60" with "Sysop". Elements after the sixth stay as the caller zeroed them.
  for (uint32_t i = 0; i < std::size(levels); ++i) {
    PutString(record, StringElement(C::Strs2796, 8, i), "s" + IntToText(10 * (i + 1)));
    PutString(record, StringElement(C::Strs3066, 25, i), levels[i]);
  }
  PutString(record, C::Str3850, "ANSI");
  PutString(record, C::Str4129, root + "webroot/");
  PutString(record, C::Str4210, "Tarpon Sample BBS");
  // The order of this list decides which draws each field receives, so moving an entry changes the
  // record for a given seed even though no field is added.
  const Field numbers[] = {C::Word1114, C::Word1220, C::Word1878, C::Byte1896, C::Word1897,
                           C::Word1899, C::Raw1927,  C::Raw2316,  C::Raw2556,  C::Word3846,
                           C::Word3848, C::Word4112, C::Byte4114, C::Int4115,  C::Int4119,
                           C::Byte4123, C::Byte4413, C::Byte4470, C::Byte4557, C::Byte4766};
  for (const Field& f : numbers) SmallBytes(random, record, f, 100);
}

void BuildUserRecord(const SampleOptions& options, uint32_t index, uint8_t* record) {
  namespace U = legacy_user;
  // The user's identity comes from MakeUser, which builds it from options and index alone; the
  // stream below only supplies filler. Further draws here therefore leave names, dates and
  // passwords unchanged.
  const SampleUser u = MakeUser(options, index);
  SampleRandom random = StreamFor(options.Seed, kUserBytesKind, index);
  Put32(record, U::PermIndex, u.PermIndex);
  RandomBytes(random, record, U::Bytes4);
  PutString(record, U::Text8, u.Handle);
  PutString(record, U::Text39, u.RealName);
  PutString(record, U::Password, u.Password);
  // The house number is the first draw after the filler bytes and lies in 1..999; the number of
  // the second address line below always has five digits, 10000..99999.
  PutString(record, U::Text86, IntToText(random.Range(1, 999)) + " Main Street");
  PutString(record, U::Text117, u.City);
  PutString(record, U::Text143, IntToText(random.Range(10000, 99999)));
  PutString(record, U::Text153, u.Phone);
  PutString(record, U::Text169, u.Phone);
  Put8(record, U::Byte189, static_cast<uint8_t>(random.Below(2)));
  PutString(record, U::Text190, "Calling since the 2400 baud days");
  for (uint32_t i = 0; i < 3; ++i) {
    PutString(record, LegacyUserTextElement(i), "Info line " + IntToText(i + 1) + " of " + u.Handle);
  }
  PutString(record, U::Text861, "Amiga 500");
  PutString(record, U::Text892, u.RealName);
  PutWord(record, U::Word921, u.Security);
  PutString(record, U::DateText1, u.BirthDate.Text);
  Put8(record, U::Byte932, static_cast<uint8_t>(random.Below(2)));
  // The text is stored as it stands, including the empty text of a user who never called; the
  // Valid flag of the date is not consulted.
  PutString(record, U::DateText2, u.LastCall.Text);
  PutString(record, U::Text942, "ANSI-BBS");
  // Percent(80) is true for draws 0 to 79 out of 0 to 99, so about four users in five get "ANSI".
  PutString(record, U::Text963, random.Percent(80) ? "ANSI" : "TTY");
  PutString(record, U::Text972, u.Handle);
  PutString(record, U::Text993, u.Email);
  // DOS packed times count seconds in steps of two, so an odd second would be lost: 37 would come
  // back as 36. The sample's times have even seconds and survive packing unchanged.
  Put32(record, U::DosTime1, PackDosDateTime(u.FirstOn));
  Put32(record, U::DosTime2, PackDosDateTime(u.LastOn));
  const Field counters[] = {U::Bytes1052, U::Word1056, U::Word1058, U::Word1060, U::Bytes1062,
                            U::Bytes1066, U::Bytes1070, U::Bytes1074, U::Word1086, U::Word1090,
                            U::Word1100, U::Word1102, U::Bytes1108, U::Byte1128, U::Byte1135,
                            U::Byte1146, U::Byte1148};
  for (const Field& f : counters) SmallBytes(random, record, f, 50);
}

void BuildMessageBaseRecord(const SampleOptions& options, uint32_t index,
                            const SampleMessageBase& base, uint8_t* record) {
  namespace M = legacy_message_area;
  SampleRandom random = StreamFor(options.Seed, kMessageBaseBytesKind, index);
  PutString(record, M::Name, base.Name);
  PutString(record, M::ShortName, base.ShortName);
  PutString(record, M::LongName, base.Name + " - discussion and news");
  PutString(record, M::FileName, base.FileName);
  PutString(record, M::Path, base.Path);
  // Treats three consecutive bytes, beginning with Byte1, as one field and gives each a value
  // 0..2. This relies on their being adjacent in the layout.
  SmallBytes(random, record, Field{M::Byte1.Offset, 3}, 3);
  PutString(record, M::Text1, base.ReadAcs);
  PutString(record, M::Text2, base.WriteAcs);
  PutString(record, M::Text3, "s100");
  PutString(record, M::Text4, "Sysop");
  PutString(record, M::Text5, "All");
  // The same approach for six adjacent option bytes, each 0 or 1.
  SmallBytes(random, record, Field{M::Option1.Offset, 6}, 2);
  PutString(record, M::Text50, "Origin: Tarpon Sample BBS (2:280/5555)");
  Put8(record, M::ScanDefault1, base.ScanDefault1);
  Put8(record, M::ScanDefault2, base.ScanDefault2);
  Put16(record, M::Count, base.Count);
  PutWord(record, M::Word489, random.Below(500));
  PutString(record, M::Label1, "LOCAL");
  PutString(record, M::Label2, UpperText(base.FileName));
  PutString(record, M::Label3, "2:280/5555");
  // Numbers the bases from 1 in file order, so the first record carries 1 although its index is 0.
  PutWord(record, M::LeadWord, index + 1);
  RandomBytes(random, record, M::Bytes556);
  Put32(record, M::DosTime, PackDosDateTime(base.Created));
  PutString(record, M::Text40, "Moderated by Sam Sysop");
  RandomBytes(random, record, M::Bytes605);
  PutWord(record, M::Word609, random.Below(100));
}

void BuildFileAreaRecord(const SampleOptions& options, uint32_t index, const SampleFileArea& area,
                         uint8_t* record) {
  namespace F = legacy_file_area;
  SampleRandom random = StreamFor(options.Seed, kFileAreaBytesKind, index);
  PutWord(record, F::LeadWord, index + 1);
  PutString(record, F::Name, area.Name);
  PutString(record, F::LongName, area.Name + " for download");
  PutString(record, F::FileName, area.FileName);
  PutString(record, F::Label1, "s10");
  PutString(record, F::Label2, "s20");
  // Needs at least kFileAreaTextCount entries, since the loop below is bounded by that constant
  // and not by this array. The empty entry gives one record text without content.
  const char* const texts[] = {"s10", "s20", "s30", "Uploads welcome", "", "free"};
  for (uint32_t i = 0; i < kFileAreaTextCount; ++i) PutString(record, FileAreaText(F::Texts, i), texts[i]);
  // An absolute path outside the installation's root. It does not grow with the root, which is why
  // LongestStoredPath leaves it out.
  PutString(record, F::Text80, "/srv/cdrom/" + LowerText(area.FileName) + "/");
  Put8(record, F::ScanDefault, area.ScanDefault);
  RandomBytes(random, record, F::Bytes455);
  Put32(record, F::DosTime, PackDosDateTime(area.Created));
  Put8(record, F::Byte463, static_cast<uint8_t>(random.Below(2)));
  PutString(record, F::Text30, "Uploaded files are checked");
}

// Only the name is set, and no stream is used; the rest of the entry keeps the zeros the caller
// put there.
void BuildFileListRecord(const std::string& fileName, uint8_t* record) {
  PutString(record, file_list_entry::EntryName, fileName);
}

// Copies the entry without checks. UserNumber may name a user who does not exist, which is part of
// the sample content, so it must not be corrected here.
void BuildLastReadRecord(const SampleLastRead& entry, uint8_t* record) {
  namespace L = last_read_entry;
  Put32(record, L::UserCRC, entry.UserCrc);
  PutI32(record, L::UserID, entry.UserNumber);
  Put32(record, L::LastReadMsg, entry.LastRead);
  Put32(record, L::HighReadMsg, entry.HighRead);
}

void BuildMessageScanRecord(const SampleMessageScan& scan, uint8_t* record) {
  Put8(record, message_scan_old::ScanMode1, scan.ScanMode1);
  Put8(record, message_scan_old::ScanMode2, scan.ScanMode2);
}

// ScanDate is already a packed DOS date-time, unlike the dates of the other records, so it is
// stored directly and must not be packed again.
void BuildFileScanRecord(const SampleFileScan& scan, uint8_t* record) {
  Put8(record, file_scan_old::ScanMode, scan.ScanMode);
  Put32(record, file_scan_old::ScanDate, scan.ScanDate);
}

void BuildGroupRecord(const SampleGroup& group, uint8_t* record) {
  PutString(record, group_entry_a10::Text1, group.Name);
  PutString(record, group_entry_a10::Text2, group.Acs);
  Put8(record, group_entry_a10::Flag, group.Flag);
}

void BuildThemeRecord(const SampleOptions& options, uint32_t index, const SampleTheme& theme,
                      uint8_t* record) {
  namespace T = theme_entry_768;
  SampleRandom random = StreamFor(options.Seed, kThemeBytesKind, index);
  Put32(record, T::Flags, theme.Flags);
  PutString(record, T::FileName, theme.FileName);
  PutString(record, T::Desc, theme.Desc);
  PutString(record, T::TextPath, theme.TextPath);
  PutString(record, T::MenuPath, theme.MenuPath);
  PutString(record, T::ScriptPath, theme.ScriptPath);
  RandomBytes(random, record, T::Misc1);
  // The text colour lies in 1..15 and the fill colour in 16..127. The ranges do not overlap, so
  // the two can never be equal.
  Put8(record, T::TextColor, static_cast<uint8_t>(random.Range(1, 15)));
  Put8(record, T::FillColor, static_cast<uint8_t>(random.Range(16, 127)));
  Put8(record, T::FillChar, 0xB0);
  Put8(record, T::PassChar, '*');
  Put8(record, T::FileTagChar, '+');
  Put8(record, T::NewMsgChar, '*');
  Put8(record, T::NewVoteChar, '!');
  // Fills each bar slot as one run of random bytes, spanning the whole bar layout and without
  // regard to the fields inside it.
  for (uint32_t slot = 0; slot < T::kBarSlots; ++slot) {
    RandomBytes(random, record, Field{T::BarOffset(slot), percent_bar_layout::kSize});
  }
  // Limit 128 keeps the top bit of every colour byte clear; the box fields below are treated the
  // same way.
  SmallBytes(random, record, T::Colors, 128);
  const Field box[] = {T::BoxFrame,  T::BoxAttr1,      T::BoxAttr2,      T::BoxAttr3, T::BoxAttr4,
                       T::BoxShadow, T::BoxShadowAttr, T::BoxHeaderAttr, T::BoxOKAttr, T::BoxTextAttr};
  for (const Field& f : box) SmallBytes(random, record, f, 128);
}

// Taken from the table, so a new row in kSampleEvents lengthens event.dat without any change to
// the writer.
uint32_t SampleEventCount() { return static_cast<uint32_t>(std::size(kSampleEvents)); }

void BuildEventRecord(const SampleOptions& options, uint32_t index, uint8_t* record) {
  namespace E = legacy_event_entry;
  // The remainder keeps any index inside the table. The installation writer passes 0 to
  // SampleEventCount() - 1, so each row is used exactly once there.
  const SampleEvent& e = kSampleEvents[index % std::size(kSampleEvents)];
  SampleRandom random = StreamFor(options.Seed, kEventBytesKind, index);
  // Alternates between the two kinds: indexes 0, 1, 2, 3 give 1, 2, 1, 2.
  Put8(record, E::Kind, static_cast<uint8_t>(1 + index % 2));
  PutString(record, E::Name, e.Name);
  Put8(record, E::Mode, static_cast<uint8_t>(random.Below(3)));
  Put16(record, E::Value, e.Minute);
  // Covers seven adjacent bytes starting at Option1, each 0 or 1.
  SmallBytes(random, record, Field{E::Option1.Offset, 7}, 2);
  PutString(record, E::Text1, e.Command);
  PutString(record, E::Text2, e.After);
  Put8(record, E::Flag1, 1);
  RandomBytes(random, record, E::Data);
  Put8(record, E::Flag2, static_cast<uint8_t>(random.Below(2)));
}

uint32_t SampleServerCount() { return static_cast<uint32_t>(std::size(kSampleServers)); }

void BuildServerRecord(const SampleOptions& options, uint32_t index, uint8_t* record) {
  namespace S = legacy_server_entry;
  const SampleServer& s = kSampleServers[index % std::size(kSampleServers)];
  SampleRandom random = StreamFor(options.Seed, kServerBytesKind, index);
  // Follows the table order, so Telnet gets 1 and BINKP 6. Reordering the rows would give the
  // servers other kinds.
  Put8(record, S::Kind, static_cast<uint8_t>(index + 1));
  PutString(record, S::Name, s.Name);
  PutString(record, S::Text, s.Text);
  Put8(record, S::Flag, 1);
  RandomBytes(random, record, S::Data);
  PutString(record, S::Code, s.Code);
  Put16(record, S::Word1, s.Port);
  // The offset keeps the value in 10..99, so it is never zero.
  PutWord(record, S::Word2, 10 + random.Below(90));
  const Field small[] = {S::Byte1, S::Byte2, S::Byte3, S::Byte4, S::Byte5, S::Byte6,
                         S::Byte7, S::Byte8, S::Byte9, S::Byte10, S::Byte11};
  for (const Field& f : small) SmallBytes(random, record, f, 10);
  PutWord(record, S::Word3, random.Below(1000));
  PutWord(record, S::Word4, random.Below(1000));
  PutWord(record, S::Word5, random.Below(1000));
}

}  // namespace tarpon::sample
