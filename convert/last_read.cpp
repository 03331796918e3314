#include "convert/last_read.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>

#include "convert/base_layouts.h"
#include "convert/user_layout.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/strings.h"
#include "support/worker_pool.h"

namespace tarpon {
namespace {

constexpr int32_t kUserBatch = 64;         // user records per read while indexing
constexpr int32_t kLastReadBatch = 512;    // last-read records per read and rewrite

std::string UsersPath(const Installation& installation) { return installation.DataFile("users.dat"); }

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

// One last-read file under way: open from its read to its rewrite, its records read by the
// calling thread and converted on the pool.
struct LastReadItem {
  std::unique_ptr<FileHandle> File;  // null when the file did not open
  dev_t Device = 0;
  ino_t Inode = 0;
  std::vector<uint8_t> Records;  // the whole records read before the first read error
};

// Opens the base's last-read file; File stays null when it does not open.
void OpenLastReadFile(Files& files, const uint8_t* base, LastReadItem& item) {
  item.Records.clear();
  item.Device = 0;
  item.Inode = 0;
  item.File = std::make_unique<FileHandle>(files, LastReadPath(base));
  if (!OpenRetry(*item.File, last_read_entry::kSize, SharedReadWrite).ok()) {
    item.File.reset();
    return;
  }
  struct stat st {};
  if (files.System().FileStat(item.File->Fd, &st) == 0) {
    item.Device = st.st_dev;
    item.Inode = st.st_ino;
  }
}

// Reads the records of the open file in batches, as far as they read.
void ReadLastReadFile(LastReadItem& item) {
  for (;;) {
    const size_t at = item.Records.size();
    item.Records.resize(at + kLastReadBatch * last_read_entry::kSize);
    int32_t done = 0;
    const bool read = ReadRetry(*item.File, &item.Records[at], kLastReadBatch, done).ok();
    item.Records.resize(at + static_cast<size_t>(read ? done : 0) * last_read_entry::kSize);
    if (!read || done < kLastReadBatch) return;
  }
}

bool SameFile(const LastReadItem& a, const LastReadItem& b) {
  return a.File != nullptr && b.File != nullptr && a.Device == b.Device && a.Inode == b.Inode;
}

// Computed on the pool: memory only.
void ConvertRecords(LastReadItem& item, const UserIndex& users) {
  for (size_t at = 0; at < item.Records.size(); at += last_read_entry::kSize) ConvertLastReadEntry(&item.Records[at], users);
}

// Writes the converted records back in batches, stopping at the first seek or write error (the
// records after it are left as they were), and closes the file.
void RewriteLastReadFile(LastReadItem& item) {
  if (item.File == nullptr) return;
  FileHandle& file = *item.File;
  const int32_t records = static_cast<int32_t>(item.Records.size() / last_read_entry::kSize);
  for (int32_t position = 0; position < records; position += kLastReadBatch) {
    const int32_t count = std::min(kLastReadBatch, records - position);
    int32_t written = 0;
    if (!SeekRetry(file, position).ok()) break;
    const uint8_t* batch = &item.Records[static_cast<size_t>(position) * last_read_entry::kSize];
    if (!WriteRetry(file, batch, count, written).ok() || written != count) break;
  }
  (void)CloseFile(file);
  item.File.reset();
}

// Converts the last-read file of every whole base record of the open list, in list order: the
// calling thread reads each file and writes it back, the files read ahead are converted on the
// pool meanwhile. A base that shares its file with an earlier one converts what the earlier one
// wrote: the files under way are written back before it is read.
void ConvertAllLastRead(const RunContext& run, FileHandle& bases, const UserIndex& users) {
  WorkerPool pool(WindowWorkers(run.System(), run.PasswordJobs()));
  OrderedWindow<LastReadItem> window(pool, kWindowSlots, kWindowBytes,
                                     [&users](LastReadItem& item) { ConvertRecords(item, users); });
  const auto writeOldest = [&window] {
    LastReadItem& item = window.Oldest();
    RewriteLastReadFile(item);
    TrimWindowBuffer(item.Records);
    window.Release();
  };
  std::vector<uint8_t> base(legacy_message_area::kSize);
  while (ReadOneRetry(bases, base.data()).ok()) {
    while (window.Full()) writeOldest();
    LastReadItem& item = window.Next();
    OpenLastReadFile(run.Fs(), base.data(), item);
    if (window.AnyUnderWay([&item](const LastReadItem& other) { return SameFile(item, other); })) {
      while (!window.Empty()) writeOldest();
    }
    if (item.File != nullptr) ReadLastReadFile(item);
    window.Submit(item.Records.size());
  }
  while (!window.Empty()) writeOldest();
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

bool UserIndex::LoadForRun(const RunContext& run, FileHandle& users) {
  RunMemory* memory = run.Memory();
  RunMemory::FileIdentity identity;
  const bool known = memory != nullptr && RunMemory::IdentityOf(users.Fs.System(), users.Fd, identity);
  if (known) {
    if (const std::vector<int32_t>* kept = memory->UserPermIndexes(identity)) {
      permIndexes_ = *kept;
      return true;
    }
  }
  if (!Load(users)) return false;
  if (known) memory->KeepUserPermIndexes(identity, permIndexes_);
  return true;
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
    FileHandle file(run.Fs(), UsersPath(run.Paths()));
    if (OpenRetry(file, kUserRecordSize, SharedReadWrite).ok()) {
      (void)users.LoadForRun(run, file);
      (void)CloseFile(file);
    }
    PreserveLastReadFiles(bases);
    if (SeekRetry(bases, 0).ok()) ConvertAllLastRead(run, bases, users);
    (void)CloseFile(bases);
  }
  run.Out().PrintLine("DONE");
}

}  // namespace tarpon
