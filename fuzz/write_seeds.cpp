// Writes the seed inputs of every fuzz target from a sample installation:
//
//   write_seeds OUT      OUT/sample/ is the installation, OUT/<target>/ the seeds of each
//                        target (<target> as the harness file without "_fuzz.cpp")
//
// Records are cut from the sample's files, later layouts made by the conversions themselves,
// and the driver gets tarpon.dat at every version of the chain.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "convert/base_layouts.h"
#include "convert/config.h"
#include "convert/events.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/servers.h"
#include "convert/user_layout.h"
#include "fuzz/fuzz_support.h"
#include "installation/config_header.h"
#include "journal/journal_manifest.h"
#include "platform/platform.h"
#include "support/record.h"
#include "theme/theme_definitions.h"
#include "theme/theme_layout.h"
#include "tools/sample_installation.h"

using namespace tarpon;
using fuzz::ReadFileOrEmpty;

namespace {

// Numbers the seeds per target across all calls, so several functions can add to one target
// without overwriting each other. A second run into the same directory starts again at seed-000
// and replaces files of the same name.
class SeedWriter {
 public:
  explicit SeedWriter(std::string out) : out_(std::move(out)) {}

  void Add(const std::string& target, const std::string& bytes) {
    // The result of mkdir is not checked: a directory that already exists is fine, and one that
    // could not be made shows up when WriteFileOrDie aborts.
    const std::string dir = out_ + target;
    ::mkdir(dir.c_str(), 0755);
    char name[32];
    std::snprintf(name, sizeof name, "/seed-%03d", count_[target]++);
    fuzz::WriteFileOrDie(dir + name, bytes);
  }
  // Each whole record of the file (at most limit), with suffix appended.
  void AddRecords(const std::string& target, const std::string& file, size_t size, size_t limit,
                  const std::string& suffix = {}) {
    const std::string bytes = ReadFileOrEmpty(file);
    // The bound drops a partial record at the end, and a missing file reads as empty and adds
    // nothing.
    for (size_t at = 0, n = 0; at + size <= bytes.size() && n < limit; at += size, ++n) {
      Add(target, bytes.substr(at, size) + suffix);
    }
  }

 private:
  std::string out_;
  std::map<std::string, int> count_;
};

// Returns full paths, made by plain concatenation, so dir must end with "/". A name must be longer
// than the ending, so a file called just ".txt" is left out. A directory that cannot be listed
// gives an empty list.
std::vector<std::string> FilesEndingWith(const std::string& dir, const std::string& end) {
  std::vector<DirEntry> entries;
  std::vector<std::string> names;
  if (fuzz::HarnessPlatform().ListDir(dir, &entries) != 0) return names;
  for (const DirEntry& e : entries) {
    if (e.IsFile && e.Name.size() > end.size() && e.Name.compare(e.Name.size() - end.size(), end.size(), end) == 0) {
      names.push_back(dir + e.Name);
    }
  }
  return names;
}

std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
std::string Le32(uint32_t v) {
  uint8_t b[4];
  Store32(b, v);
  return Bytes(b, 4);
}

void ConfigSeeds(SeedWriter& seeds, const std::string& config) {
  ConfigRecord5282 rec{};
  // A shorter config leaves the rest of the record zero; a longer one is cut.
  std::copy_n(config.begin(), std::min(config.size(), rec.size()), rec.begin());
  seeds.Add("config_record", Bytes(rec.data(), rec.size()));
  seeds.Add("config_header", config.substr(0, header_layout::kSize) + "1.12 A47");
  // The changes run in place on the same record, so each seed also carries the changes before it:
  // the second has those of A37 and A39. The order of the list therefore matters.
  for (auto change : {ApplyConfigChangesA37, ApplyConfigChangesA39, ApplyConfigChangesA43, ApplyConfigChangesA44}) {
    change(rec);
    seeds.Add("config_record", Bytes(rec.data(), rec.size()));
  }
}

// tarpon.dat at each version the chain knows, with the sample's own paths (another
// installation's) and with paths that name the run's current directory.
void DriverSeeds(SeedWriter& seeds, const std::string& config) {
  ConfigRecord5282 rec{};
  std::copy_n(config.begin(), std::min(config.size(), rec.size()), rec.begin());
  const char* versions[] = {"1.10 A11", "1.12 A3",  "1.12 A19", "1.12 A37", "1.12 A39",
                            "1.12 A40", "1.12 A44", "1.12 A46", "1.12 A47", "1.12 A99"};
  for (const char* version : versions) {
    // A fresh copy for each version, so the paths changed below do not carry over to the next one
    // and rec keeps the sample's own.
    ConfigRecord5282 here = rec;
    PutString(here.data(), header_layout::DataVersion, version);
    // The lead byte is built with a count because the literal "\0" would convert to an empty
    // string and the byte would be lost.
    seeds.Add("driver", std::string(1, '\0') + Bytes(here.data(), here.size()));
    PutString(here.data(), header_layout::RootPath, "");
    PutString(here.data(), header_layout::DataPath, "data/");
    seeds.Add("driver", std::string(1, '\0') + Bytes(here.data(), here.size()));
    seeds.Add("driver", std::string(1, '\2') + Bytes(here.data(), here.size()));
    PutString(here.data(), header_layout::RootPath, "./");
    seeds.Add("driver", std::string(1, '\1') + Bytes(here.data(), here.size()));
  }
  ConfigRecord8192 latest{};
  // The source is marked with the version the conversion starts from, and the result is marked
  // with the next one afterwards.
  PutString(rec.data(), header_layout::DataVersion, "1.12 A46");
  ConvertConfigA46(rec, latest);
  PutString(latest.data(), header_layout::DataVersion, "1.12 A47");
  seeds.Add("driver", std::string(1, '\0') + Bytes(latest.data(), latest.size()));
  // A file that breaks off after at most 100 bytes.
  seeds.Add("driver", std::string(1, '\0') + config.substr(0, 100));
  // The sample mode from every version of the chain: clean, with a byte changed, with a file cut.
  for (char start = 0; start <= 8; ++start) {
    // The second byte is the number start itself, 0 to 8, not a digit character.
    const std::string head = std::string(1, '\4') + start;
    seeds.Add("driver", head);
    // The explicit length keeps the zero bytes; without it the string would end at the first one.
    seeds.Add("driver", head + std::string("\x05\x10\x00\x41", 4));
    seeds.Add("driver", head + std::string("\x83\x40\x00\x00", 4));
  }
}

void ThemeSeeds(SeedWriter& seeds, const std::string& data) {
  const std::string themes = ReadFileOrEmpty(data + "theme.dat");
  for (size_t at = 0; at + theme_entry_768::kSize <= themes.size(); at += theme_entry_768::kSize) {
    seeds.Add("theme_definitions", themes.substr(at, theme_entry_768::kSize));
    RecThemeEntry entry;
    // Converts straight from the file's bytes; the loop condition guarantees a whole record at
    // this offset.
    ConvertThemeRecord(reinterpret_cast<const uint8_t*>(themes.data()) + at, entry.Raw.data());
    seeds.Add("theme_ini", Bytes(entry.Raw.data(), entry.Raw.size()));
  }
  const std::string defaults = ReadFileOrEmpty(data + "prompts.dat");
  for (const std::string& name : FilesEndingWith(data, ".txt")) {
    const std::string theme = ReadFileOrEmpty(name);
    const size_t split = defaults.size();
    // The harness splits at (low | high << 8) % (size - 1) + 2, and the default file's length is
    // always below size - 1, so the modulo leaves it alone. With 300 default and 50 theme bytes
    // the head is 0x2C 0x01, size is 352, and the split falls at 302, just behind the defaults.
    // Two bytes carry lengths up to 65535.
    const uint8_t head[2] = {static_cast<uint8_t>(split), static_cast<uint8_t>(split >> 8)};
    seeds.Add("prompts", Bytes(head, 2) + defaults + theme);
  }
}

void GroupSeeds(SeedWriter& seeds, const std::string& data) {
  for (const char* name : {kGroupFileG, kGroupFileF}) {
    const std::string groups = ReadFileOrEmpty(data + name);
    // The position i counts from 1 and starts over for each file. It goes both into the four bytes
    // after the old record, where the harness looks for it, and into the conversion. Both kinds of
    // seed are 67 bytes long, since 63 + 4 is the size of the A3 record.
    for (size_t at = 0, i = 1; at + group_entry_a10::kSize <= groups.size(); at += group_entry_a10::kSize, ++i) {
      seeds.Add("groups", groups.substr(at, group_entry_a10::kSize) + Le32(static_cast<uint32_t>(i)));
      uint8_t a3[group_entry_a3::kSize] = {};
      ConvertGroupEntryA11(reinterpret_cast<const uint8_t*>(groups.data()) + at, static_cast<int32_t>(i), a3);
      seeds.Add("groups", Bytes(a3, sizeof a3));
    }
  }
}

// The first record of a file of records of the size, zero when it has none.
std::string FirstRecord(const std::string& bytes, size_t size) {
  // Zeros stand in for a missing record so that the fields behind it in a seed keep their offsets.
  return bytes.size() >= size ? bytes.substr(0, size) : std::string(size, '\0');
}

// The users' PermIndexes and each base's last-read file; each base record with the old scan
// file of a base.
void PerUserSeeds(SeedWriter& seeds, const std::string& data) {
  const std::string users = ReadFileOrEmpty(data + "users.dat");
  std::string head(1, '\0');
  size_t count = 0;
  // At most 31 users, because the harness takes the first byte modulo 32 and would read 32 as
  // none. The first four bytes of each record are its PermIndex, as the last-read harness lays
  // them out. The count replaces the placeholder byte once it is known.
  for (size_t at = 0; at + kUserRecordSize <= users.size() && count < 31; at += kUserRecordSize, ++count) head += users.substr(at, 4);
  head[0] = static_cast<char>(count);
  const std::string bases = ReadFileOrEmpty(data + "mbases.dat");
  const std::string areas = ReadFileOrEmpty(data + "fbases.dat");
  for (size_t at = 0; at + legacy_message_area::kSize <= bases.size(); at += legacy_message_area::kSize) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(bases.data()) + at;
    // The directory and file name come from the base record and are joined as they stand. If the
    // last-read or scan file is missing, the seed simply ends after its fixed part.
    const std::string dir = GetString(base, legacy_message_area::Path);
    const std::string file = GetString(base, legacy_message_area::FileName);
    seeds.Add("last_read", head + ReadFileOrEmpty(dir + file + ".jlr"));
    const std::string area = FirstRecord(areas, legacy_file_area::kSize);
    // Follows the input layout of the scan harness: 640 + 495 + 4 + 4 bytes, so the scan file
    // starts at offset 1143. The user count here is 2.
    seeds.Add("scan_settings", bases.substr(at, legacy_message_area::kSize) + area + Le32(0x5A8B6000) + Le32(2) +
                                   ReadFileOrEmpty(dir + file + ".scn"));
  }
  for (const std::string& scan : FilesEndingWith(data, ".scn")) {
    const std::string base = FirstRecord(bases, legacy_message_area::kSize);
    const std::string area = FirstRecord(areas, legacy_file_area::kSize);
    // These scan files are found by name only, so they are paired with the first record of each
    // base file, and with one user.
    seeds.Add("scan_settings", base + area + Le32(0x5A8B6000) + Le32(1) + ReadFileOrEmpty(scan));
  }
}

// Builds the text with the journal's own RecordLine and Escape, so the seeds follow the writer's
// format. The paths are only text here; nothing is created or moved.
void ManifestSeeds(SeedWriter& seeds, const std::string& root) {
  std::string text = std::string(kManifestHeader) + "\nversion " + Escape("1.12 A37") + "\n";
  text += RecordLine({UndoKind::Restore, "0", root + "data/users.dat", 0}) + "\n";
  text += RecordLine({UndoKind::Remove, root + "data/users.new", "", 0}) + "\n";
  text += RecordLine({UndoKind::MakeDir, root + "text/theme one", "", 0755}) + "\n";
  // The percent sign and the tab, like the blank in the line before, put characters into the paths
  // that escaping has to deal with.
  text += RecordLine({UndoKind::Moved, root + "themes/a%b", root + "text/a\tb", 0}) + "\n";
  seeds.Add("journal_manifest", text);
  seeds.Add("journal_manifest", text + kCommittedMark + "\n");
  // The last line has no line feed, like a record cut off while it was being written.
  seeds.Add("journal_manifest", text + "remove /torn");
}

void FileBufferSeeds(SeedWriter& seeds) {
  // record 4, buffer 8, open existing, from 0, 20 bytes, then reads, writes and block reads.
  std::string content;
  // The letters a to t, 20 bytes, which matches the length byte 0x14 in the headers below.
  for (int i = 0; i < 20; ++i) content += static_cast<char>('a' + i);
  // The literal is split after \x07 because a hex escape takes in all hex digits that follow, so
  // "12" would become part of it. How the bytes fall into operations depends on the record size:
  // with 4, the write 02 takes the next four bytes, 05 03 W X, as its record.
  const std::string ops = std::string("\x00\x00\x02\x05\x03", 5) + "WXYZ" + "\x07" "12" "\x41\x00\x00";
  seeds.Add("file_buffer", std::string("\x03\x07\x00\x00\x14", 5) + content + ops);
  // Record 16, buffer 16, open mode 3, start position 3.
  seeds.Add("file_buffer", std::string("\x0f\x0f\x02\x03\x14", 5) + content + ops);
  // Record 2, buffer 3; 0x83 sets bit 7 for no file and gives open mode 3 + 1 = 4. The content
  // length is 0, so the operations follow at once.
  seeds.Add("file_buffer", std::string("\x01\x02\x83\x00\x00", 5) + ops + ops);
  // Record 8, buffer 64, open mode 2. The operation 0xff is a block write (0xff & 3 = 3) of 0xff
  // >> 2 = 63 bytes, which the 63 letters fill exactly.
  seeds.Add("file_buffer", std::string("\x07\x3f\x01\x00\x14", 5) + content + "\xff" + std::string(63, 'q'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds OUT\n");
    return 2;
  }
  std::string out = argv[1];
  // Later paths are made by appending to out, so it needs the slash.
  if (out.back() != '/') out += '/';
  ::mkdir(out.c_str(), 0755);
  sample::SampleOptions options;
  options.Users = 6;
  options.FilesPerArea = 4;
  const sample::SampleResult sample = sample::WriteSampleInstallation(fuzz::HarnessPlatform(), out + "sample", options);
  // The seeds are cut from the sample's files, so nothing more is written without a complete
  // sample.
  if (sample.Status != sample::SampleStatus::kWritten) {
    std::fprintf(stderr, "write_seeds: %s\n", sample.Message.c_str());
    return 1;
  }
  const std::string& data = sample.Paths.Data;
  SeedWriter seeds(out);
  const std::string config = ReadFileOrEmpty(sample.Paths.Root + "tarpon.dat");
  ConfigSeeds(seeds, config);
  DriverSeeds(seeds, config);
  seeds.AddRecords("users", data + "users.dat", kUserRecordSize, 6);
  seeds.AddRecords("message_bases", data + "mbases.dat", legacy_message_area::kSize, 8);
  seeds.AddRecords("file_bases", data + "fbases.dat", legacy_file_area::kSize, 8);
  // The file base harness also reads its input as a file list record, so these shorter records go
  // to the same target and continue its numbering.
  for (const std::string& list : FilesEndingWith(data, ".dir")) seeds.AddRecords("file_bases", list, file_list_entry::kSize, 2);
  // The suffix is the file position that the event harness reads behind the record; each seed gets
  // 3, whatever its real place.
  seeds.AddRecords("events", data + "event.dat", legacy_event_entry::kSize, 8, Le32(3));
  // The sample's root follows the record as text, where the server harness looks for the RootPath.
  seeds.AddRecords("servers", data + "servers.dat", legacy_server_entry::kSize, 8, sample.Paths.Root);
  ThemeSeeds(seeds, data);
  GroupSeeds(seeds, data);
  PerUserSeeds(seeds, data);
  ManifestSeeds(seeds, sample.Paths.Root);
  FileBufferSeeds(seeds);
  return 0;
}
