/*
 * Makes up the content of a sample bulletin board: users, message bases, file areas, their scan
 * records and file names. Each item is computed from the seed, a kind and its own index, and
 * nothing is kept between calls, so items can be requested singly and in any order. Larger items
 * draw their fields one after another from a random stream of their own, while scan records take
 * theirs from a single hash. The word lists supply the readable parts, and an index is appended
 * where a list would run out.
 */
#include "tools/sample_content.h"

#include <string_view>
#include <utility>

#include "tools/sample_random.h"

namespace tarpon::sample {
namespace {

// Stream kinds: one per item family.
enum Kind : uint64_t {
  // These numbers go into the streams and hashes, so reordering them or inserting one in the
  // middle changes the generated content; a new kind belongs at the end.
  kUserKind = 1,
  kMessageBaseKind,
  kMessageScanKind,
  kFileAreaKind,
  kFileScanKind,
  kFileNameKind,
};

// The length of this list is also the index from which MakeUser appends a number to the handle.
const char* const kHandles[] = {
    "Dark Angel", "Phreak",     "ZeroCool",  "Acid Burn", "Cereal Killer", "Lord Nikon",
    "The Plague", "Razor",      "Blade",     "Crash",     "Nomad",         "Hex",
    "Byte Rider", "Modem Man",  "Turbo",     "Cyber",     "Ghost",         "Neon",
    "Baud Bandit", "Night Owl", "Pixel",     "Sparky",    "Wizard",        "Dr. Doom"};
const char* const kFirstNames[] = {"Alice", "Bob",   "Carol", "Dave",  "Erin",   "Frank",
                                   "Grace", "Heidi", "Ivan",  "Judy",  "Kurt",   "Lena",
                                   "Mika",  "Nils",  "Olga",  "Pavel", "Rosa",   "Sven",
                                   "Tariq", "Uma",   "Vera",  "Walt",  "Yvonne", "Zoe"};
const char* const kLastNames[] = {"Archer", "Baker",  "Chen",    "Dietrich", "Evans",  "Fischer",
                                  "Garcia", "Horvat", "Ito",     "Jensen",   "Kowalski", "Lindqvist",
                                  "Moreau", "Novak",  "O'Brien", "Petrov",   "Quinn",  "Rossi",
                                  "Schmidt", "Tanaka", "Varga",  "Weber",    "Young",  "Zimmer"};
const char* const kCities[] = {"Springfield, IL", "Portland, OR", "Austin, TX",   "Tampa, FL",
                               "Hamburg",         "Malmo",        "Brno",         "Lyon",
                               "Osaka",           "Winnipeg, MB", "Leeds",        "Porto"};
const char* const kPasswordWords[] = {"tarpon", "modem",  "zmodem", "ansi",   "fido",
                                      "baud",   "sysop",  "door",   "telix",  "phoenix",
                                      "dragon", "winter", "qwkmail", "hayes", "carrier"};

struct NamePair {
  const char* FileName;
  const char* Name;
};
// Topics are taken by position, not at random, so the first 12 message bases always have these
// names in this order.
const NamePair kMessageTopics[] = {
    {"general", "General Chat"},     {"sysop", "Sysop Corner"},     {"linux", "Linux & Unix"},
    {"retro", "Retro Computing"},    {"ansi", "ANSI Art Scene"},    {"coding", "Programming"},
    {"games", "Door Games"},         {"hamradio", "Ham Radio"},     {"fidonet", "FidoNet Echo"},
    {"music", "Tracker Music"},      {"trade", "Buy & Sell"},       {"news", "Local News"}};
const NamePair kFileTopics[] = {
    {"UPLOADS", "New Uploads"}, {"UTILS", "Utilities"},    {"GAMES", "Games"},
    {"ANSI", "ANSI Art"},       {"DOCS", "Text Files"},    {"MUSIC", "MOD Music"},
    {"LINUX", "Linux Software"}, {"DOS", "DOS Classics"},  {"AMIGA", "Amiga"},
    {"C64", "C64 Demos"}};
// No stem is longer than 8 characters and each extension is a dot and three letters, which keeps
// the names within the DOS 8.3 form.
const char* const kFileStems[] = {"pkz204g", "doom2",   "qmodem",  "telix",  "arj241", "lha213",
                                  "4dos",    "sbpro",   "wolf3d",  "keen4",  "xtree",  "procomm",
                                  "wildcat", "renegad", "telegrd", "fdsetup", "binkley", "ice",
                                  "acid",    "fractint"};
const char* const kFileExtensions[] = {".zip", ".arj", ".lzh", ".exe", ".txt",
                                       ".nfo", ".diz", ".mod", ".ans"};
std::string Number(uint64_t value) { return IntToText(static_cast<int64_t>(value)); }

// Keeps the last two decimal digits and pads with a zero: 7 gives "07" and 123 gives "23". The
// value must not be negative, or the characters would not be digits.
std::string TwoDigits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
         static_cast<char>('0' + value % 10);
}

// A day of a year, with the day kept at 28 or below so every month has it.
DateTime RandomDay(SampleRandom& random, int fromYear, int toYear) {
  DateTime d;
  d.Year = static_cast<uint16_t>(random.Range(fromYear, toYear));
  d.Month = static_cast<uint16_t>(random.Range(1, 12));
  d.Day = static_cast<uint16_t>(random.Range(1, 28));
  return d;
}

DateTime RandomMoment(SampleRandom& random, int fromYear, int toYear) {
  DateTime t = RandomDay(random, fromYear, toYear);
  t.Hour = static_cast<uint16_t>(random.Range(0, 23));
  t.Minute = static_cast<uint16_t>(random.Range(0, 59));
  // Seconds are kept even because packed DOS times store them in units of two.
  t.Second = static_cast<uint16_t>(2 * random.Range(0, 29));
  return t;
}

// The text is month/day/year with two digits each, so 7 March 1988 becomes "03/07/88". The century
// survives only in Date.
SampleDate DateOf(const DateTime& d) {
  SampleDate s;
  s.Date = d;
  s.Text = TwoDigits(d.Month) + "/" + TwoDigits(d.Day) + "/" + TwoDigits(d.Year % 100);
  s.Valid = true;
  return s;
}

// Each character gets its own draw, with a 35 percent chance of becoming upper case. The change is
// made in a copy, so the word list stays as it is.
std::string MixCase(SampleRandom& random, std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (random.Percent(35)) c = UpperChar(c);
  }
  return out;
}

std::string MakePassword(SampleRandom& random) {
  std::string password = MixCase(random, random.Pick(kPasswordWords));
  const int digits = random.Range(0, 3);
  for (int i = 0; i < digits; ++i) password += static_cast<char>('0' + random.Below(10));
  // The second draw happens only when the first succeeds, so about one password in ten ends in "!"
  // and one in ten in "#".
  if (random.Percent(20)) password += random.Percent(50) ? "!" : "#";
  // Upholds a limit of 15 characters. The present words have at most 7, and with three digits and
  // a sign reach 11, so the cut matters only if longer words are added.
  return password.substr(0, 15);
}

// The file name and name of item index drawn from a list of topics: the topic's own for the
// first round; after it the file name is the topic's first four letters followed by the index
// (at most 8 characters in all), and the name is followed by a blank and the index.
struct TopicNames {
  std::string FileName;
  std::string Name;
};

template <size_t N>
TopicNames NamesFromTopics(const NamePair (&topics)[N], uint32_t index) {
  const NamePair& topic = topics[index % N];
  if (index < N) return {topic.FileName, topic.Name};
  // Message base 13 takes topic 13 % 12 = 1 and becomes "syso13", "Sysop Corner 13". A shorter
  // topic is used whole, so file area 17 is "DOS17". Four letters leave room for four digits,
  // which keeps to 8 characters up to index 9999.
  return {std::string(topic.FileName).substr(0, 4) + Number(index), std::string(topic.Name) + " " + Number(index)};
}

}  // namespace

// The root must already end in a separator, because directory names are appended to it directly
// here and in MakeMessageBase.
SamplePaths PathsForRoot(const std::string& root) {
  SamplePaths p;
  p.Root = root;
  p.Data = root + "data/";
  return p;
}

// All fields are drawn from one stream, so adding, removing or moving a draw changes the fields
// drawn after it. PermIndex steps by 3 and adds 0 to 2, which gives each user a separate range:
// 1000 to 1002 for index 0, 1003 to 1005 for index 1. The values therefore rise without
// duplicates.
SampleUser MakeUser(const SampleOptions& options, uint32_t index) {
  SampleRandom random = StreamFor(options.Seed, kUserKind, index);
  SampleUser u;
  // Permanent indexes grow with the records but never equal the record number, as in an
  // installation where accounts were deleted and packed over the years.
  u.PermIndex = 1000 + 3 * index + random.Below(3);
  u.Handle = random.Pick(kHandles);
  // From index 24 on the record's index is appended, for example "Hex24".
  if (index >= std::size(kHandles)) u.Handle += Number(index);
  u.RealName = std::string(random.Pick(kFirstNames)) + " " + random.Pick(kLastNames);
  u.Password = MakePassword(random);
  u.City = random.Pick(kCities);
  u.Phone = "555-" + TwoDigits(random.Range(0, 99)) + TwoDigits(random.Range(0, 99));
  u.Email = LowerText(u.RealName.substr(0, u.RealName.find(' '))) + Number(index) + "@example.org";
  u.BirthDate = DateOf(RandomDay(random, 1940, 2005));
  // Applies to indexes 9, 19, 29 and so on. No day is drawn for them, which affects only the later
  // fields of the same user, as other users have their own streams.
  if (index % 10 == 9) {
    u.LastCall = SampleDate{};  // never called: an empty text
  } else {
    u.LastCall = DateOf(RandomDay(random, 1988, 2012));
  }
  u.FirstOn = RandomMoment(random, 1985, 2000);
  u.LastOn = RandomMoment(random, 2000, 2015);
  u.Security = static_cast<uint16_t>(random.Pick({10, 20, 30, 50, 100, 255}));
  return u;
}

SampleMessageBase MakeMessageBase(const SampleOptions& options, const SamplePaths& paths,
                                  uint32_t index) {
  SampleRandom random = StreamFor(options.Seed, kMessageBaseKind, index);
  TopicNames names = NamesFromTopics(kMessageTopics, index);
  SampleMessageBase b;
  b.FileName = std::move(names.FileName);
  b.Name = std::move(names.Name);
  // ShortName and Path are built from b.FileName because names.FileName has been moved from by
  // now.
  b.ShortName = UpperText(b.FileName);
  b.Path = paths.Root + "msgs/" + b.FileName + "/";
  // Indexes 2, 5, 8 and so on get 2 and the others 0 or 1, so three consecutive bases are enough
  // to include a 2.
  b.ScanDefault1 = static_cast<uint8_t>(index % 3 == 2 ? 2 : random.Below(2));
  b.ScanDefault2 = static_cast<uint8_t>(random.Below(3));
  b.Count = static_cast<uint16_t>(random.Range(0, 65535));
  b.Created = RandomMoment(random, 1992, 2012);
  b.ReadAcs = "s" + Number(10 * random.Range(1, 3));
  b.WriteAcs = "s" + Number(10 * random.Range(2, 5));
  // Every seventh base was never scanned; the others hold records for the users that existed
  // when their scan file was last written.
  b.HasScanFile = index % 7 != 3;
  // Up to a quarter of the users may be lacking: 100 users give 75 to 100 records. The + 1 keeps
  // the bound above zero when there are few users or none.
  if (b.HasScanFile) b.ScanRecords = options.Users - random.Below(options.Users / 4 + 1);
  // Between 1 and 200 readers, but no more than there are users. With no users the count is 0,
  // which also keeps the loop from drawing below a bound of zero.
  const uint32_t readers =
      options.Users == 0 ? 0 : 1 + random.Below(options.Users < 200 ? options.Users : 200);
  for (uint32_t i = 0; i < readers; ++i) {
    SampleLastRead r;
    // The CRC is simply a random number; it is not computed from any user's name.
    r.UserCrc = static_cast<uint32_t>(random.Next());
    // Now and then a reader whose account is gone (past the end) or was never valid (0).
    const uint32_t pick = random.Below(20);
    // User numbers count from 1. One pick in twenty gives 0 and one gives a number 1 to 50 past
    // the last user; the other eighteen give an existing user.
    r.UserNumber = pick == 0   ? 0
                   : pick == 1 ? static_cast<int32_t>(options.Users + 1 + random.Below(50))
                               : static_cast<int32_t>(1 + random.Below(options.Users));
    r.HighRead = random.Below(5000);
    // LastRead never exceeds HighRead; the + 1 allows the two to be equal.
    r.LastRead = r.HighRead == 0 ? 0 : random.Below(r.HighRead + 1);
    b.LastReads.push_back(r);
  }
  return b;
}

// One hash yields both values, so a record can be computed for any pair of base and user without
// going through the others. The first value is 0 to 2, the second is bit 8 of the hash: a hash of
// 261 gives 0 and 1.
SampleMessageScan MessageScanOf(const SampleOptions& options, uint32_t base, uint32_t user) {
  const uint64_t h = HashFor(options.Seed, kMessageScanKind, base, user);
  return SampleMessageScan{static_cast<uint8_t>(h % 3), static_cast<uint8_t>((h >> 8) % 2)};
}

SampleFileArea MakeFileArea(const SampleOptions& options, uint32_t index) {
  SampleRandom random = StreamFor(options.Seed, kFileAreaKind, index);
  TopicNames names = NamesFromTopics(kFileTopics, index);
  SampleFileArea a;
  a.FileName = std::move(names.FileName);
  a.Name = std::move(names.Name);
  a.ScanDefault = static_cast<uint8_t>(index % 4 == 1 ? 2 : random.Below(2));
  a.Created = RandomMoment(random, 1990, 2012);
  a.HasScanFile = index % 5 != 4;
  // Up to a third of the users may be lacking here, so 90 users give 60 to 90 records. Areas 4, 9,
  // 14 and so on have no scan file.
  if (a.HasScanFile) a.ScanRecords = options.Users - random.Below(options.Users / 3 + 1);
  return a;
}

// Each field takes the hash at a different shift, so that they vary separately. The ranges allow
// only real dates, from 1995 to 2012 with days up to 28; a hash of 0 would give midnight on 1
// January 1995.
SampleFileScan FileScanOf(const SampleOptions& options, uint32_t area, uint32_t user) {
  const uint64_t h = HashFor(options.Seed, kFileScanKind, area, user);
  DateTime t;
  t.Year = static_cast<uint16_t>(1995 + h % 18);
  t.Month = static_cast<uint16_t>(1 + (h >> 8) % 12);
  t.Day = static_cast<uint16_t>(1 + (h >> 16) % 28);
  t.Hour = static_cast<uint16_t>((h >> 24) % 24);
  t.Minute = static_cast<uint16_t>((h >> 32) % 60);
  t.Second = static_cast<uint16_t>(2 * ((h >> 40) % 30));
  return SampleFileScan{static_cast<uint8_t>((h >> 48) % 3), PackDosDateTime(t)};
}

std::string FileNameOf(const SampleOptions& options, uint32_t area, uint32_t file) {
  // The area fills the upper 32 bits and the file the lower, so no two pairs share an index. The
  // area is widened first because a 32-bit value cannot be shifted by 32.
  SampleRandom random = StreamFor(options.Seed, kFileNameKind, (uint64_t{area} << 32) | file);
  std::string name = random.Pick(kFileStems);
  // Six characters and at most two digits stay within 8, as in "wildca42".
  if (random.Percent(50)) name = name.substr(0, 6) + Number(random.Below(100));
  name += random.Pick(kFileExtensions);
  // Varies the case of the whole name, giving for example "DOOM2.ZIP", "doom2.zip" or "Doom2.zip".
  switch (random.Below(3)) {
    case 0: return UpperText(name);
    case 1: return name;
    default: return UpperChar(name[0]) + name.substr(1);
  }
}

// A fixed text that depends on neither seed nor options. Its lines end in CR LF, and the blank
// after ">" belongs to the QuoteString line.
std::string SiblingFileContent() {
  return "[Editor]\r\nInsertMode=1\r\nQuoteString= > \r\nWordWrap=75\r\n";
}

}  // namespace tarpon::sample
