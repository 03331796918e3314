// The verifier's record files: users.dat and its password blocks, the message and file base
// lists with each base's last-read, scan, file list and index files, events, servers and the
// group files, each in the layout of the stored version.
#include <algorithm>
#include <map>
#include <vector>

#include "preflight/verify.h"
#include "convert/base_layouts.h"
#include "convert/file_bases.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/message_bases.h"
#include "convert/scan_settings.h"
#include "convert/user_layout.h"
#include "convert/users.h"
#include "support/record.h"
#include "support/strings.h"

namespace tarpon {
namespace {

// The users of users.dat, in its order.
struct Users {
  std::string Path;
  std::vector<int32_t> PermIndexes;
};

enum class Password { Key, KeyWithoutIterations, PlainText, Empty, UnknownScheme };

// The password of a 1.12 user record: its block and the plain-text password the record
// conversion carries until the password upgrade.
Password PasswordOf(const uint8_t* user) {
  namespace B = password_block;
  const uint8_t* block = user + user_112::PasswordBlock.Offset;
  const bool legacy = Get8(user, user_112::LegacyPassword) != 0;
  const uint8_t scheme = Get8(block, B::Scheme);
  if (scheme == B::kSchemeDerivedKey) {
    if (Get32(block, B::Iterations) == 0) return Password::KeyWithoutIterations;
    return legacy ? Password::PlainText : Password::Key;
  }
  if (scheme != B::kSchemeUpperText && scheme != B::kSchemeText) return Password::UnknownScheme;
  const uint8_t* text = block + B::Text.Offset;
  const bool characters = std::any_of(text, text + B::Text.Size, [](uint8_t c) { return c != 0; });
  return characters || legacy ? Password::PlainText : Password::Empty;
}

// users.dat: whole records and, from 1.12 A39 on, a password block of a known scheme in each; from
// 1.12 A40 on, when the password upgrade has run, no plain-text password left.
Users VerifyUsers(CheckContext& context, const std::string& version, VerifiedCounts& counts) {
  Users users{context.DataFile("users.dat"), {}};
  if (!VerifyRecordSize(context, counts, users.Path, kUserRecordSize, true)) return users;
  const bool blocks = AtOrAfter(version, "1.12 A39");
  const bool upgraded = AtOrAfter(version, "1.12 A40");
  int64_t plain = 0, empty = 0;
  FileProblems problems(context, "password", users.Path);
  const auto visit = [&](const uint8_t* records, int64_t count, int64_t first) {
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* user = records + i * kUserRecordSize;
      const int32_t permIndex = GetI32(user, kUserPermIndex);
      users.PermIndexes.push_back(permIndex);
      if (!blocks) continue;
      const auto who = [&] {
        return "user record " + IntToText(first + i + 1) + " (PermIndex " + IntToText(permIndex) + ") of " + users.Path;
      };
      const uint8_t* block = user + user_112::PasswordBlock.Offset;
      switch (PasswordOf(user)) {
        case Password::UnknownScheme:
          problems.Add(who() + " holds a password block of unknown scheme " +
                       IntToText(Get8(block, password_block::Scheme)));
          break;
        case Password::KeyWithoutIterations:
          problems.Add(who() + " holds a password key derived with 0 iterations: no password can match it");
          break;
        case Password::PlainText: ++plain; break;
        case Password::Empty: ++empty; break;
        case Password::Key: break;
      }
    }
  };
  const bool whole = ReadRecordBlocks(context.Fs(), users.Path, kUserRecordSize, visit);
  if (!whole) context.Problem("records", users.Path, users.Path + " cannot be read to its end");
  counts.Users = static_cast<int64_t>(users.PermIndexes.size());
  if (upgraded && plain != 0) {
    context.Problem("password", users.Path,
                    Plural(plain, "user still has", "users still have") + " a plain-text password in " + users.Path +
                        ": the password upgrade has not reached " + (plain == 1 ? "it" : "them"));
  }
  if (upgraded && empty != 0) {
    context.Note(Plural(empty, "user", "users") + " of " + users.Path + (empty == 1 ? " has" : " have") +
                 " an empty password");
  }
  return users;
}

// A base of mbases.dat or fbases.dat: its number and where its files are.
struct Base {
  std::string Label;      // "message base 2"
  std::string Directory;  // as stored (message bases), or the data path (file bases)
  std::string FileName;
};

// The bases of the list name of the data directory, in the layout of the version; a base whose
// path holds a NUL byte names no file and is left out (reported from 1.12 A39 on: before, the
// pre-flight does).
std::vector<Base> ReadBases(CheckContext& context, const std::string& version, VerifiedCounts& counts,
                            const char* name, const char* kind, const Field* directory, Field fileName,
                            const std::string& dataPath) {
  const std::string path = context.DataFile(name);
  const uint32_t size = RecordSizeAt(name, version);
  const bool current = AtOrAfter(version, "1.12 A39");
  std::vector<Base> bases;
  if (!VerifyRecordSize(context, counts, path, size, true)) return bases;
  FileProblems nul(context, "path", path);
  const bool whole = ReadRecordBlocks(context.Fs(), path, size, [&](const uint8_t* records, int64_t count, int64_t first) {
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* r = records + i * size;
      Base base{std::string(kind) + " " + IntToText(first + i + 1),
                directory != nullptr ? GetString(r, *directory) : dataPath, GetString(r, fileName)};
      if (base.Directory.find('\0') != std::string::npos || base.FileName.find('\0') != std::string::npos) {
        if (current) {
          nul.Add("record " + IntToText(first + i + 1) + " of " + path +
                  " holds a path with a NUL byte, which names no file");
        }
        continue;
      }
      bases.push_back(base);
    }
  });
  if (!whole) context.Problem("records", path, path + " cannot be read to its end");
  return bases;
}

// Two bases naming one file: the first base of every file, by the file's key.
using Owners = std::map<std::string, std::string>;

void CheckShared(CheckContext& context, Owners& owners, const std::string& path, const std::string& label,
                 const char* what) {
  auto [it, first] = owners.emplace(context.KeyOf(path), label);
  if (first || context.Reported(path)) return;
  context.Problem("shared", path,
                  it->second + " and " + label + " share the " + what + " " + path +
                      ": the settings of the users of one overwrite those of the other");
}

// What a scan file of one kind holds where its records name their users: for every user of
// users.dat in order, a record of Size bytes whose PermIndex field holds that user's, in the
// bytes Mask marks. The file's other bytes are free.
struct ScanImage {
  uint32_t Size = 0;
  Field PermIndex{0, 0};
  std::vector<uint8_t> Expected, Mask;

  ScanImage(uint32_t size, Field permIndex, const Users& users) : Size(size), PermIndex(permIndex) {
    Expected.resize(users.PermIndexes.size() * size);
    Mask.resize(Expected.size());
    for (size_t i = 0; i < users.PermIndexes.size(); ++i) {
      PutI32(Expected.data() + i * size, permIndex, users.PermIndexes[i]);
      std::fill_n(Mask.data() + i * size + permIndex.Offset, permIndex.Size, uint8_t{0xFF});
    }
  }
  // True when the count records from record first on, at records, all name their users. Eight
  // bytes at a time and without a branch: these files hold a record per user for every base.
  bool AllBelong(const uint8_t* records, int64_t first, int64_t count) const {
    const uint8_t* expected = Expected.data() + first * Size;
    const uint8_t* mask = Mask.data() + first * Size;
    const size_t bytes = static_cast<size_t>(count) * Size;
    uint64_t differ = 0;
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) differ |= (Load64(records + i) ^ Load64(expected + i)) & Load64(mask + i);
    for (; i < bytes; ++i) differ |= (records[i] ^ expected[i]) & mask[i];
    return differ == 0;
  }
};

// A scan file in the 1.12 A19 form: one record per user of users.dat, in its order, each
// beginning with that user's PermIndex.
void VerifyScanFile(CheckContext& context, VerifiedCounts& counts, const std::string& path, const ScanImage& image,
                    const Users& users) {
  const uint32_t size = image.Size;
  const Field permIndex = image.PermIndex;
  const FileFacts facts = CheckContext::FactsOnDisk(context.System(), path);
  if (!facts.Exists) {
    context.Problem("scan", path, path + " does not exist: the scan settings step writes one for every base");
    return;
  }
  if (!VerifyRecordSize(context, counts, path, size, true)) return;
  int64_t records = 0;
  FileProblems problems(context, "scan", path);
  const int64_t known = static_cast<int64_t>(users.PermIndexes.size());
  const bool whole = ReadRecordBlocks(context.Fs(), path, size, [&](const uint8_t* block, int64_t count, int64_t first) {
    records += count;
    const int64_t end = std::min(first + count, known);
    if (end <= first || image.AllBelong(block, first, end - first)) return;
    for (int64_t n = first; n < end; ++n) {
      const int32_t found = GetI32(block + (n - first) * size, permIndex);
      if (found == users.PermIndexes[static_cast<size_t>(n)]) continue;
      problems.Add("record " + IntToText(n + 1) + " of " + path + " belongs to PermIndex " + IntToText(found) +
                   ", but user record " + IntToText(n + 1) + " of " + users.Path + " is PermIndex " +
                   IntToText(users.PermIndexes[static_cast<size_t>(n)]));
    }
  });
  if (!whole) context.Problem("records", path, path + " cannot be read to its end");
  if (records != known) {
    context.Problem("scan", path,
                    path + " holds " + Plural(records, "record", "records") + " for " + Plural(known, "user", "users") +
                        " of " + users.Path);
  }
}

// The scan file of a base at version: the old form (oldSize-byte records) before the scan
// settings step, the image's after it.
void VerifyBaseScan(CheckContext& context, const std::string& version, VerifiedCounts& counts, const std::string& path,
                    uint32_t oldSize, const ScanImage& image, const Users& users) {
  if (AtOrAfter(version, "1.12 A37")) {
    VerifyScanFile(context, counts, path, image, users);
  } else {
    VerifyRecordSize(context, counts, path, oldSize, false);
  }
}

void VerifyMessageBases(CheckContext& context, const std::string& version, VerifiedCounts& counts, const Users& users,
                        Owners& owners) {
  const ScanImage image(message_scan_a19::kSize, message_scan_a19::PermIndex, users);
  const bool current = AtOrAfter(version, "1.12 A39");
  const bool lastReadFiles = AtOrAfter(version, "1.12 A3"), scanFiles = AtOrAfter(version, "1.12 A37");
  const Field directory = current ? message_area_112::Path : legacy_message_area::Path;
  const std::vector<Base> bases =
      ReadBases(context, version, counts, "mbases.dat", "message base", &directory,
                current ? message_area_112::FileName : legacy_message_area::FileName, "");
  for (const Base& base : bases) {
    const std::string files = context.Resolve(ShortCat({base.Directory, base.FileName}));
    const std::string lastRead = files + ".jlr";
    if (lastReadFiles) CheckShared(context, owners, lastRead, base.Label, "last-read file");
    VerifyRecordSize(context, counts, lastRead, last_read_entry::kSize, false);
    const std::string scan = files + ".scn";
    if (scanFiles) CheckShared(context, owners, scan, base.Label, "scan file");
    VerifyBaseScan(context, version, counts, scan, message_scan_old::kSize, image, users);
  }
}

// The index of a file area from 1.12 A3 on: one key per whole record of its file list, in list
// order, each the key the index step builds from the entry.
void VerifyFileIndex(CheckContext& context, VerifiedCounts& counts, const std::string& list, const std::string& index) {
  std::vector<uint64_t> keys;
  if (!ReadRecordBlocks(context.Fs(), list, file_list_entry::kSize, [&](const uint8_t* records, int64_t count, int64_t) {
        uint8_t key[file_index_entry::kSize];
        for (int64_t i = 0; i < count; ++i) {
          BuildFileIndexEntry(records + i * file_list_entry::kSize, key);
          keys.push_back(Load64(key + file_index_entry::NameCrc.Offset));
        }
      })) {
    context.Problem("records", list, list + " cannot be read to its end");
    return;
  }
  const int64_t entries = static_cast<int64_t>(keys.size());
  if (!CheckContext::FactsOnDisk(context.System(), index).Exists) {
    context.Problem("index", index, index + " does not exist: " + list + " holds " + Plural(entries, "entry", "entries"));
    return;
  }
  if (!VerifyRecordSize(context, counts, index, file_index_entry::kSize, true)) return;
  int64_t found = 0;
  FileProblems wrong(context, "index", index);
  const auto visit = [&](const uint8_t* records, int64_t count, int64_t first) {
    found += count;
    const int64_t end = std::min(first + count, entries);
    for (int64_t n = first; n < end; ++n) {
      const uint8_t* key = records + (n - first) * file_index_entry::kSize;
      if (Load64(key + file_index_entry::NameCrc.Offset) == keys[static_cast<size_t>(n)]) continue;
      wrong.Add("key " + IntToText(n + 1) + " of " + index + " is not the CRC-64 of the upper-cased name of entry " +
                IntToText(n + 1) + " of " + list);
    }
  };
  const bool whole = ReadRecordBlocks(context.Fs(), index, file_index_entry::kSize, visit);
  if (!whole) context.Problem("records", index, index + " cannot be read to its end");
  counts.IndexKeys += found;
  if (found != entries) {
    context.Problem("index", index,
                    index + " holds " + Plural(found, "key", "keys") + " for " + Plural(entries, "entry", "entries") +
                        " of " + list);
  }
}

void VerifyFileAreas(CheckContext& context, const std::string& version, VerifiedCounts& counts, const Users& users,
                     Owners& owners) {
  const ScanImage image(file_scan_a19::kSize, file_scan_a19::PermIndex, users);
  const bool current = AtOrAfter(version, "1.12 A39");
  const bool indexes = AtOrAfter(version, "1.12 A3"), scanFiles = AtOrAfter(version, "1.12 A37");
  const std::vector<Base> areas =
      ReadBases(context, version, counts, "fbases.dat", "file base", nullptr,
                current ? file_area_112::FileName : legacy_file_area::FileName, context.Header().DataPath());
  counts.FileAreas = static_cast<int64_t>(areas.size());
  for (const Base& area : areas) {
    const std::string list = context.DataFile(area.FileName + ".dir");
    const std::string index = context.DataFile(area.FileName + ".dfx");
    if (VerifyRecordSize(context, counts, list, file_list_entry::kSize, false) && indexes) {
      VerifyFileIndex(context, counts, list, index);
    }
    const std::string scan = context.DataFile(area.FileName + ".scn");
    if (scanFiles) CheckShared(context, owners, scan, area.Label, "scan file");
    VerifyBaseScan(context, version, counts, scan, file_scan_old::kSize, image, users);
  }
}

}  // namespace

void VerifyRecordFiles(CheckContext& context, const std::string& version, VerifiedCounts& counts) {
  const Users users = VerifyUsers(context, version, counts);
  Owners owners;
  VerifyMessageBases(context, version, counts, users, owners);
  VerifyFileAreas(context, version, counts, users, owners);
  for (const char* name : {"event.dat", "servers.dat", kGroupFileG, kGroupFileF}) {
    VerifyRecordSize(context, counts, context.DataFile(name), RecordSizeAt(name, version), false);
  }
}

}  // namespace tarpon
