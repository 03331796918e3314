#include "convert/last_read.h"

#include <string>

#include "convert/base_layouts.h"
#include "convert/user_layout.h"
#include "support/console.h"
#include "support/strings.h"

namespace tarpon {
namespace {

constexpr int32_t kUserBatch = 64;         // user records per read while indexing
constexpr int32_t kLastReadBatch = 512;    // last-read records per read and rewrite

std::string UsersPath(const Installation& installation) { return installation.DataFile("users.dat"); }

// Rewrites every whole record of an open last-read file in batches. Stops at the first read,
// seek or write error; the records before it are converted, the rest are left as they were.
void ConvertLastReadFile(FileHandle& file, const UserIndex& users) {
  std::vector<uint8_t> batch(kLastReadBatch * last_read_entry::kSize);
  int32_t position = 0;
  for (;;) {
    int32_t done = 0;
    if (!ReadRetry(file, batch.data(), kLastReadBatch, done).ok() || done <= 0) return;
    for (int32_t i = 0; i < done; ++i) ConvertLastReadEntry(&batch[i * last_read_entry::kSize], users);
    int32_t written = 0;
    if (!SeekRetry(file, position).ok()) return;
    if (!WriteRetry(file, batch.data(), done, written).ok() || written != done) return;
    position += done;
    if (done < kLastReadBatch) return;
  }
}

std::string LastReadPath(const uint8_t* base) {
  return ShortCat({GetString(base, legacy_message_area::Path), GetString(base, legacy_message_area::FileName),
                   ".jlr"});
}

// The last-read files of every whole base record, announced before the first is rewritten.
void PreserveLastReadFiles(FileHandle& bases) {
  std::vector<std::string> names;
  std::vector<uint8_t> base(legacy_message_area::kSize);
  while (ReadOneRetry(bases, base.data()).ok()) names.push_back(LastReadPath(base.data()));
  PreserveFiles(bases.Fs, names, true);
}

void ConvertBaseLastRead(Files& files, const uint8_t* base, const UserIndex& users) {
  FileHandle file(files, LastReadPath(base));
  if (!OpenRetry(file, last_read_entry::kSize, SharedReadWrite).ok()) return;
  ConvertLastReadFile(file, users);
  (void)CloseFile(file);
}

}  // namespace

bool UserIndex::Load(FileHandle& users) {
  permIndexes_.clear();
  if (!SeekRetry(users, 0).ok()) return false;
  std::vector<uint8_t> batch(kUserBatch * kUserRecordSize);
  for (;;) {
    int32_t done = 0;
    if (!ReadRetry(users, batch.data(), kUserBatch, done).ok()) return false;
    for (int32_t i = 0; i < done; ++i) {
      permIndexes_.push_back(GetI32(&batch[i * kUserRecordSize], kUserPermIndex));
    }
    if (done < kUserBatch) return true;
  }
}

bool UserIndex::LoadFrom(Files& files, const Installation& installation) {
  permIndexes_.clear();
  FileHandle users(files, UsersPath(installation));
  if (!OpenRetry(users, kUserRecordSize, SharedReadWrite).ok()) return false;
  const bool loaded = Load(users);
  (void)CloseFile(users);
  return loaded;
}

int32_t UserIndex::PermIndexOf(int64_t number) const {
  if (number < 1 || number > static_cast<int64_t>(permIndexes_.size())) return kNoUser;
  return permIndexes_[static_cast<size_t>(number - 1)];
}

bool ReadUserRecord(Files& files, const Installation& installation, int32_t number, uint8_t* buffer) {
  FileHandle users(files, UsersPath(installation));
  if (!OpenRetry(users, kUserRecordSize, SharedReadWrite).ok()) return false;
  // The position is checked in 64 bits against the file size, so no number can wrap around to
  // another user's record.
  const int64_t position = static_cast<int64_t>(number) - 1;
  int64_t size = -1;
  bool ok = FileSizeBytes(users, size).ok() && position >= 0 &&
            (position + 1) * static_cast<int64_t>(kUserRecordSize) <= size;
  ok = ok && SeekRetry(users, static_cast<int32_t>(position)).ok() && ReadOneRetry(users, buffer).ok();
  (void)CloseFile(users);
  return ok;
}

void ConvertLastReadEntry(uint8_t* record, const UserIndex& users) {
  const int32_t userId = GetI32(record, last_read_entry::UserID);
  PutI32(record, last_read_entry::UserID, users.PermIndexOf(userId));
}

void UpdateLastReadPointers(const RunContext& run) {
  run.Out().Print("Updating Lastread pointers: 1.10 -> 1.12 : ");
  FileHandle bases(run.Fs(), run.Paths().DataFile("mbases.dat"));
  if (OpenRetry(bases, legacy_message_area::kSize, SharedReadWrite).ok()) {
    UserIndex users;
    users.LoadFrom(run.Fs(), run.Paths());
    PreserveLastReadFiles(bases);
    std::vector<uint8_t> base(legacy_message_area::kSize);
    if (SeekRetry(bases, 0).ok()) {
      while (ReadOneRetry(bases, base.data()).ok()) ConvertBaseLastRead(run.Fs(), base.data(), users);
    }
    (void)CloseFile(bases);
  }
  run.Out().PrintLine("DONE");
}

}  // namespace tarpon
