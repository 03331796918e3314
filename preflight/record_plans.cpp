// The plans of the record file conversions: last-read pointers, groups, file list indexes, scan
// settings, the whole-file conversions of 1.12 A37, the password upgrade and the configuration.
#include <map>
#include <vector>

#include "preflight/plans.h"
#include "convert/base_layouts.h"
#include "convert/config_layout.h"
#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/message_bases.h"
#include "convert/scan_settings.h"
#include "convert/servers.h"
#include "convert/user_layout.h"
#include "convert/users.h"
#include "files/file_io.h"
#include "platform/platform.h"
#include "support/record.h"
#include "support/strings.h"

namespace tarpon {
namespace {

// Each plan here works out what one conversion reads and writes. It appends CheckedFile entries to
// the conversion for the report, and tells the CheckContext which problems it met, how much disk
// space is taken or released, and what size a file will have afterwards. PlanOf maps a Conversion
// to its plan, and ForEachRecord lets the plans walk the base and user lists. Order matters: a
// size predicted by one plan is what Facts returns to later ones, while ForEachRecord still reads
// the bytes now on disk, so a plan reading records must pick the layout the disk holds.
constexpr const char* kDropped = "a run would drop them";

// A group of per-base files, filled one file at a time.
CheckedFile FileGroup(const std::string& pattern, FileAccess access, uint32_t recordSize) {
  // Files starts at 0 here, not at the default 1 of CheckedFile, because AddToGroup counts each
  // file as it comes; otherwise every group would report one file too many.
  return CheckedFile{.Name = pattern, .Access = access, .Files = 0, .RecordSize = recordSize};
}

// Adds the file as found (or as predicted) to the group. Returns its size, -1 when missing.
int64_t AddToGroup(CheckContext& context, CheckedFile& group, const std::string& path,
                   const std::string& trailingEffect) {
  // Counted before any test, so Files minus Present is the number of missing files (or directories
  // in their place) in the group.
  ++group.Files;
  const FileFacts facts = context.Facts(path);
  if (!facts.Exists) return -1;
  context.RequireOpenable(path);
  if (facts.IsDirectory) return -1;
  ++group.Present;
  group.Bytes += facts.Size;
  group.Predicted = group.Predicted || facts.Predicted;
  // Also keeps the division and remainder below from dividing by zero.
  if (group.RecordSize == 0) return facts.Size;
  group.Records += facts.Size / group.RecordSize;
  const int64_t trailing = facts.Size % group.RecordSize;
  group.TrailingBytes += trailing;
  // With 20-byte records, a file of 107 bytes adds 5 records and 7 trailing bytes, and the 7 are
  // reported. A predicted size is not reported, since those bytes are not what the operator has on
  // disk now.
  if (trailing != 0 && !facts.Predicted) {
    context.Problem("size", path,
                    path + " holds " + IntToText(trailing) + " bytes after its last whole " +
                        IntToText(group.RecordSize) + "-byte record: " + trailingEffect);
  }
  return facts.Size;
}

// A file the step replaces with one of bytes bytes, written beside it under newPath first.
void Replace(CheckContext& context, const std::string& oldPath, int64_t oldBytes, const std::string& newPath,
             int64_t bytes) {
  // Old and new file exist together until the step ends, so the peak counts both. Growing a file
  // from 1,000 to 1,200 bytes takes 1,200 more during the step and 200 more after it. The
  // prediction goes under oldPath, the name the later steps look up.
  context.Use(newPath, bytes);
  context.ReleaseAtStepEnd(oldPath, oldBytes);
  context.Predict(oldPath, bytes);
}

// Before a file is changed in place, the journal of the step keeps a copy of it.
void JournalCopy(CheckContext& context, int64_t bytes) {
  // The copy is released at the end of the step like a replaced file, so it weighs on the peak of
  // this step.
  const std::string journal = context.Resolve(ShortCat({kJournalDirName, "/copy"}));
  context.Use(journal, bytes);
  context.ReleaseAtStepEnd(journal, bytes);
}

// A whole-file conversion: every record of DataPath + oldName into DataPath + newName, which
// replaces the old file when the step declares that move.
void WholeFile(CheckContext& context, CheckedConversion& conversion, const char* oldName, const char* newName,
               uint32_t oldSize, uint32_t newSize) {
  const std::string oldPath = context.DataFile(oldName);
  const std::string newPath = context.DataFile(newName);
  const CheckedFile old = context.RecordFile(conversion, oldPath, FileAccess::Read, oldSize, kDropped);
  if (old.Present == 0) {
    context.Note(oldPath + " does not exist: step " + IntToText(context.Step()) + " has nothing to convert in it");
    return;
  }
  // Only whole records are carried over, so trailing bytes add nothing to the new size: 10 records
  // and a fragment become 10 * newSize bytes.
  const int64_t bytes = old.Records * newSize;
  const int64_t oldBytes = old.Bytes;
  context.NewFile(conversion, newPath, bytes, newSize);
  // Both conditions are needed: the step must declare a move onto oldName, and its source must be
  // newName. Without them the old file is neither released nor given a predicted size, and later
  // plans go on seeing it as it is.
  const std::string* moved = MovedOnto(context.Declared(), oldName);
  if (moved != nullptr && *moved == newName) Replace(context, oldPath, oldBytes, newPath, bytes);
}

// A file the scan settings step cannot do without.
bool RequireInput(CheckContext& context, const std::string& path) {
  // A directory under that name also yields false, but only a missing file is reported here.
  const FileFacts facts = context.Facts(path);
  if (facts.Exists && !facts.IsDirectory) return true;
  if (!facts.Exists) {
    context.Problem("missing", path,
                    path + " does not exist: the scan settings step fails and the run stops at version 1.12 A19");
  }
  return false;
}

// The configuration record rewritten in place, newSize bytes afterwards.
void PlanConfig(CheckContext& context, CheckedConversion& conversion, uint32_t newSize) {
  const std::string path = context.Resolve(kConfigFileName);
  const FileFacts facts = context.Facts(path);
  CheckedFile file = FileAsFound(path, FileAccess::Update, facts);
  file.RecordSize = config_5282::kSize;
  file.Records = facts.Size / config_5282::kSize;
  file.TrailingBytes = facts.Size % config_5282::kSize;
  file.Predicted = facts.Predicted;
  conversion.Files.push_back(file);
  if (!facts.Predicted && facts.Size != config_5282::kSize) {
    // The sign picks the message: a file 12 bytes too long gives 12 and the surplus is dropped;
    // one 12 bytes short gives -12, negated for the text, and is filled with zeros.
    const int64_t diff = facts.Size - config_5282::kSize;
    context.Problem("config", path,
                    path + " is " + IntToText(facts.Size) + " bytes, not the " + IntToText(config_5282::kSize) +
                        " bytes of its record: " +
                        (diff > 0 ? "a run would drop the " + IntToText(diff) + " bytes after it"
                                  : "a run would fill the missing " + IntToText(-diff) + " bytes with zeros"));
  }
  JournalCopy(context, facts.Size);
  // When the record keeps its size, the journal copy is the only extra space and no prediction is
  // made. When it changes, the new size is charged in full beside the old until the step ends, and
  // later plans see the new size.
  if (newSize != config_5282::kSize) {
    context.Use(path, newSize);
    context.ReleaseAtStepEnd(path, facts.Size);
    context.Predict(path, newSize);
  }
}

void PlanLastReadPointers(CheckContext& context, CheckedConversion& conversion) {
  const std::string bases = context.DataFile("mbases.dat");
  const CheckedFile list = context.RecordFile(conversion, bases, FileAccess::Read, legacy_message_area::kSize, kDropped);
  context.RecordFile(conversion, context.DataFile("users.dat"), FileAccess::Read, kUserRecordSize, kDropped);
  if (list.Present == 0) {
    context.Note(bases + " does not exist: no last-read file is converted");
    return;
  }
  CheckedFile group = FileGroup("the last-read file of each message base (.jlr, in the base's directory)", FileAccess::Update,
                                last_read_entry::kSize);
  // Maps the key of each last-read file to the 1-based number of the first base that uses it.
  std::map<std::string, int64_t> owners;
  ForEachRecord(context, bases, legacy_message_area::kSize, [&](const uint8_t* base, int64_t index) {
    const std::string path = context.Resolve(ShortCat({GetString(base, legacy_message_area::Path),
                                                       GetString(base, legacy_message_area::FileName), ".jlr"}));
    const int64_t size = AddToGroup(context, group, path, "a run would leave them unconverted");
    // A missing file has nothing to convert, so it needs no journal copy and cannot be converted
    // twice; it is left out of owners.
    if (size < 0) return;
    JournalCopy(context, size);
    // emplace keeps the first entry, so if bases 2, 5 and 7 share a file, the reports name 2 and
    // 5, then 2 and 7.
    auto [it, fresh] = owners.emplace(context.KeyOf(path), index + 1);
    if (!fresh) {
      context.Problem("shared", path,
                      "message bases " + IntToText(it->second) + " and " + IntToText(index + 1) +
                          " share the last-read file " + path +
                          ": a run would convert it twice and lose the last-read pointers");
    }
  });
  // push_back copies the group, so it has to wait until the loop has filled in the totals.
  conversion.Files.push_back(group);
}

// Either group file may be missing and is then passed over without a note. Both are written
// through the same temporary name, but each is charged separately, as each replaces its own old
// file.
void PlanGroupFiles(CheckContext& context, CheckedConversion& conversion, uint32_t oldSize, uint32_t newSize) {
  for (const char* name : {kGroupFileG, kGroupFileF}) {
    const std::string path = context.DataFile(name);
    const CheckedFile old = context.RecordFile(conversion, path, FileAccess::Read, oldSize, kDropped);
    if (old.Present == 0) continue;
    const int64_t oldBytes = old.Bytes;
    const int64_t bytes = old.Records * newSize;
    const std::string temp = context.DataFile(kGroupTempFile);
    context.NewFile(conversion, temp, bytes, newSize);
    Replace(context, path, oldBytes, temp, bytes);
  }
}

void PlanGroupDataA11(CheckContext& context, CheckedConversion& conversion) {
  PlanGroupFiles(context, conversion, group_entry_a10::kSize, group_entry_a3::kSize);
}

// The configuration keeps its size here, while the group files change theirs. They are read in the
// layout that PlanGroupDataA11 writes, so the two steps must agree on group_entry_a3.
void PlanConfigAndGroupsA44(CheckContext& context, CheckedConversion& conversion) {
  PlanConfig(context, conversion, config_5282::kSize);
  PlanGroupFiles(context, conversion, group_entry_a3::kSize, group_entry_a46::kSize);
}

void PlanFileListIndexes(CheckContext& context, CheckedConversion& conversion) {
  const std::string areas = context.DataFile("fbases.dat");
  const CheckedFile list = context.RecordFile(conversion, areas, FileAccess::Read, legacy_file_area::kSize, kDropped);
  if (list.Present == 0) {
    context.Note(areas + " does not exist: no file list index is built");
    return;
  }
  CheckedFile lists = FileGroup("the file list of each file area (.dir, in the data directory)", FileAccess::Read,
                                file_list_entry::kSize);
  CheckedFile indexes = FileGroup("the file list index of each file area (.dfx, in the data directory)", FileAccess::Write,
                                  file_index_entry::kSize);
  indexes.Predicted = true;
  ForEachRecord(context, areas, legacy_file_area::kSize, [&](const uint8_t* area, int64_t) {
    const std::string name = GetString(area, legacy_file_area::FileName);
    const std::string dir = context.DataFile(name + ".dir");
    const int64_t size = AddToGroup(context, lists, dir, "a run would give them no index entry");
    // An area without a file list gets no index, so indexes.Files can be smaller than lists.Files.
    if (size < 0) return;
    const std::string dfx = context.DataFile(name + ".dfx");
    const FileFacts old = context.Facts(dfx);
    context.RequireCreatable(dfx);
    // Dividing first drops a partial last entry; multiplying first could count part of a key for
    // it.
    const int64_t bytes = size / file_list_entry::kSize * file_index_entry::kSize;
    ++indexes.Files;
    ++indexes.ToWrite;
    if (old.Exists && !old.IsDirectory) ++indexes.Present;
    indexes.Bytes += bytes;
    indexes.Records += bytes / file_index_entry::kSize;
    context.Use(dfx, bytes);
    // An index already there is kept in the journal as well. Replacing 1,000 bytes with 1,200
    // takes 2,200 more at the peak (new index and copy); 2,000 are released at the end of the
    // step, leaving 200.
    if (old.Exists && !old.IsDirectory) {
      JournalCopy(context, old.Size);
      context.ReleaseAtStepEnd(dfx, old.Size);
    }
  });
  conversion.Files.push_back(lists);
  conversion.Files.push_back(indexes);
}

// The scan files of one kind of base: old files read, new ones written beside them.
struct ScanFiles {
  CheckedFile Old, New;
  uint32_t NewSize;
};

// Adds one base's scan file; owners maps each file to the first base that uses it.
void PlanScanFile(CheckContext& context, ScanFiles& files, const std::string& scan, const std::string& label,
                  std::map<std::string, std::string>& owners) {
  // Must come before Replace below, which predicts a new size for this same path; afterwards the
  // old file's size could no longer be counted.
  const int64_t size = AddToGroup(context, files.Old, scan, kDropped);
  const std::string fresh = StripExtension(scan) + ".newscn";
  context.RequireCreatable(fresh);
  // The new file holds one record per user, whatever the old one held: with 200 users it takes 200
  // * NewSize bytes, even when the old file is short or missing.
  const int64_t bytes = context.UserCount() * files.NewSize;
  const FileFacts left = context.Facts(fresh);
  ++files.New.Files;
  ++files.New.ToWrite;
  if (left.Exists && !left.IsDirectory) ++files.New.Present;
  files.New.Bytes += bytes;
  files.New.Records += context.UserCount();
  auto [it, first] = owners.emplace(context.KeyOf(scan), label);
  if (!first) {
    context.Problem("shared", scan,
                    it->second + " and " + label + " share the scan file " + scan +
                        ": a run would convert it twice, reading its new records as old ones");
  }
  // AddToGroup returns -1 for a missing file, which must not be released as a negative size. The
  // new file is planned all the same.
  Replace(context, scan, size < 0 ? 0 : size, fresh, bytes);
}

void PlanScanSettings(CheckContext& context, CheckedConversion& conversion) {
  const std::string users = context.DataFile("users.dat");
  const std::string bases = context.DataFile("mbases.dat");
  const std::string areas = context.DataFile("fbases.dat");
  bool complete = true;
  // RequireInput stands before &&, so all three files are checked and each missing one is
  // reported; the other way round, the first failure would hide the rest.
  for (const std::string& path : {users, bases, areas}) complete = RequireInput(context, path) && complete;
  context.RecordFile(conversion, users, FileAccess::Read, kUserRecordSize, kDropped);
  context.RecordFile(conversion, bases, FileAccess::Read, legacy_message_area::kSize, kDropped);
  context.RecordFile(conversion, areas, FileAccess::Read, legacy_file_area::kSize, kDropped);
  // The three inputs are already listed in the report by now; only the scan files, which depend on
  // all of them, are left out.
  if (!complete) return;
  // One map serves both loops, so a message base and a file base that resolve to the same .scn are
  // also found.
  std::map<std::string, std::string> owners;
  ScanFiles message{FileGroup("the scan file of each message base (.scn, in the base's directory)", FileAccess::Read,
                              message_scan_old::kSize),
                    FileGroup("the new scan file of each message base (.newscn, moved over the .scn)", FileAccess::Write,
                              message_scan_a19::kSize),
                    message_scan_a19::kSize};
  ForEachRecord(context, bases, legacy_message_area::kSize, [&](const uint8_t* base, int64_t index) {
    const std::string scan = context.Resolve(ShortCat({GetString(base, legacy_message_area::Path),
                                                       GetString(base, legacy_message_area::FileName), ".scn"}));
    PlanScanFile(context, message, scan, "message base " + IntToText(index + 1), owners);
  });
  ScanFiles file{FileGroup("the scan file of each file base (.scn, in the data directory)", FileAccess::Read, file_scan_old::kSize),
                 FileGroup("the new scan file of each file base (.newscn, moved over the .scn)", FileAccess::Write,
                           file_scan_a19::kSize),
                 file_scan_a19::kSize};
  ForEachRecord(context, areas, legacy_file_area::kSize, [&](const uint8_t* area, int64_t index) {
    const std::string scan = context.DataFile(GetString(area, legacy_file_area::FileName) + ".scn");
    PlanScanFile(context, file, scan, "file base " + IntToText(index + 1), owners);
  });
  message.New.Predicted = file.New.Predicted = true;
  for (CheckedFile* f : {&message.Old, &message.New, &file.Old, &file.New}) conversion.Files.push_back(*f);
}

void PlanConfigA37(CheckContext& c, CheckedConversion& v) { PlanConfig(c, v, config_5282::kSize); }
// The theme migration calls this plan too, through PlanOf, and adds its files to its own.
void PlanConfigA39(CheckContext& c, CheckedConversion& v) { PlanConfig(c, v, config_5282::kSize); }
void PlanConfigA46(CheckContext& c, CheckedConversion& v) { PlanConfig(c, v, config_8192::kSize); }

// The record size stays the same but the layout changes. The prediction made by Replace still
// matters: PlanUserPasswords takes it as the sign that the disk holds the old layout.
void PlanUserRecords(CheckContext& c, CheckedConversion& v) {
  WholeFile(c, v, "users.dat", "users.new", kUserRecordSize, kUserRecordSize);
}
// The password upgrade rewrites users.dat as the user records conversion does, and derives a key
// for every user whose legacy password is set: the slowest part of a run.
void PlanUserPasswords(CheckContext& context, CheckedConversion& conversion) {
  const std::string users = context.DataFile("users.dat");
  // Converted earlier in this run, the file on disk still holds the old layout, where the
  // password the user records conversion carries over sits.
  const Field password = context.Facts(users).Predicted ? legacy_user::Password : user_112::LegacyPassword;
  // Counting reads every user record, so it is skipped when no estimate is wanted. A user counts
  // when the first byte of the password field is not zero.
  if (context.CountsDerivations()) {
    int64_t legacy = 0;
    ForEachRecord(context, users, kUserRecordSize, [&](const uint8_t* user, int64_t) {
      if (Get8(user, password) != 0) ++legacy;
    });
    context.Derive(legacy);
  }
  // Has to come last: it predicts users.dat itself, and the test above would then choose the
  // legacy field even for a file already converted on disk.
  PlanUserRecords(context, conversion);
}

void PlanFileBases(CheckContext& c, CheckedConversion& v) {
  WholeFile(c, v, "fbases.dat", "fbases.new", legacy_file_area::kSize, file_area_112::kSize);
}
void PlanMessageBases(CheckContext& c, CheckedConversion& v) {
  WholeFile(c, v, "mbases.dat", "mbases.new", legacy_message_area::kSize, message_area_112::kSize);
}
void PlanServers(CheckContext& c, CheckedConversion& v) {
  WholeFile(c, v, "servers.dat", "servers.new", legacy_server_entry::kSize, server_entry_112::kSize);
}
void PlanEvents(CheckContext& c, CheckedConversion& v) {
  WholeFile(c, v, "event.dat", "event.new", legacy_event_entry::kSize, event_entry_112::kSize);
}

}  // namespace

namespace {

}  // namespace

// There is no default case, so a compiler that checks enum switches can warn when a new Conversion
// has no plan. A value outside the enum gives nullptr.
ConversionPlan PlanOf(Conversion conversion) {
  switch (conversion) {
    case Conversion::LastReadPointers: return PlanLastReadPointers;
    case Conversion::GroupDataA11: return PlanGroupDataA11;
    case Conversion::FileListIndexes: return PlanFileListIndexes;
    case Conversion::ThemeDefinitions: return PlanThemeDefinitions;
    case Conversion::ScanSettings: return PlanScanSettings;
    case Conversion::ConfigA37: return PlanConfigA37;
    case Conversion::UserRecords: return PlanUserRecords;
    case Conversion::FileBaseRecords: return PlanFileBases;
    case Conversion::MessageBaseRecords: return PlanMessageBases;
    case Conversion::ServerRecords: return PlanServers;
    case Conversion::EventRecords: return PlanEvents;
    case Conversion::UserPasswords: return PlanUserPasswords;
    case Conversion::ConfigA39: return PlanConfigA39;
    case Conversion::MigrateThemes: return PlanThemeMigration;
    case Conversion::ConfigAndGroupsA44: return PlanConfigAndGroupsA44;
    case Conversion::ConfigA46: return PlanConfigA46;
  }
  return nullptr;
}

// Returns true only when the file was read to its end. False can also follow a read error after
// some records were visited, so counts made by visit may be partial. recordSize must be that of
// the layout on disk, even when Facts gives a predicted size, and index starts at 0.
bool ForEachRecord(CheckContext& context, const std::string& path, uint32_t recordSize,
                   const std::function<void(const uint8_t* record, int64_t index)>& visit) {
  const FileFacts facts = context.Facts(path);
  if (!facts.Exists || facts.IsDirectory || !facts.Readable || recordSize == 0) return false;
  FileHandle file(context.Fs(), path);
  if (!OpenRetry(file, static_cast<uint16_t>(recordSize), kOpenRead).ok()) return false;
  constexpr int32_t kBlockRecords = 64;
  std::vector<uint8_t> block(static_cast<size_t>(recordSize) * kBlockRecords);
  int64_t index = 0;
  for (;;) {
    int32_t done = 0;
    if (!ReadRetry(file, block.data(), kBlockRecords, done).ok()) break;
    // The pointer given to visit is into block, which the next read overwrites, so visit must copy
    // whatever it keeps.
    for (int32_t i = 0; i < done; ++i) visit(block.data() + static_cast<size_t>(i) * recordSize, index++);
    // A short block marks the end: 150 records come as 64, 64 and 22. With exactly 128, a third
    // read that returns 0 ends the loop.
    if (done < kBlockRecords) {
      (void)CloseFile(file);
      return true;
    }
  }
  (void)CloseFile(file);
  return false;
}

}  // namespace tarpon
