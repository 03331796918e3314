#include "convert/scan_settings.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "convert/base_layouts.h"
#include "convert/last_read.h"
#include "convert/user_layout.h"
#include "crypto/digest64.h"
#include "platform/platform.h"
#include "support/console.h"
#include "files/file_io.h"
#include "support/progress.h"
#include "support/strings.h"
#include "support/worker_pool.h"

namespace tarpon {
namespace {

std::string MessageScanPath(const std::string&, const uint8_t* base, const char* extension) {
  return ShortCat({GetString(base, legacy_message_area::Path),
                   GetString(base, legacy_message_area::FileName), extension});
}

std::string FileScanPath(const std::string& dataPath, const uint8_t* base, const char* extension) {
  return ShortCat({dataPath, GetString(base, legacy_file_area::FileName), extension});
}

// The two kinds of base differ only in where their files lie and in their record forms.
struct ScanForm {
  uint32_t BaseSize;
  uint32_t OldSize;
  uint32_t NewSize;
  bool Dated;  // users without an old record get the current date
  std::string (*PathOf)(const std::string& dataPath, const uint8_t* base, const char* extension);
};

constexpr ScanForm kMessageForm{legacy_message_area::kSize, message_scan_old::kSize,
                                message_scan_a19::kSize, false, &MessageScanPath};
constexpr ScanForm kFileForm{legacy_file_area::kSize, file_scan_old::kSize, file_scan_a19::kSize,
                             true, &FileScanPath};

}  // namespace

bool LoadOldScanEntries(Files& files, const std::string& path, uint32_t size, size_t limit,
                        std::vector<uint8_t>& entries) {
  entries.resize(limit * size);  // reused from base to base: grows once, never cleared
  size_t count = 0;
  FileHandle file(files, path);
  if (OpenRetry(file, static_cast<uint16_t>(size), SharedReadWrite).ok()) {
    while (count < limit) {
      const int32_t want = static_cast<int32_t>(std::min<size_t>(limit - count, 1 << 16));
      int32_t done = 0;
      if (!ReadRetry(file, &entries[count * size], want, done).ok()) {
        (void)CloseFile(file);
        return false;
      }
      if (done <= 0) break;
      count += static_cast<size_t>(done);
    }
    (void)CloseFile(file);
  }
  entries.resize(count * size);
  return true;
}

// The rule is decided once per base: a base has one record per user of the installation.
void BuildMessageEntries(const uint8_t* base, const UserIndex& users, const std::vector<uint8_t>& oldEntries,
                         size_t first, size_t n, uint8_t* out) {
  const uint8_t default1 = Get8(base, legacy_message_area::ScanDefault1);
  const uint8_t default2 = Get8(base, legacy_message_area::ScanDefault2);
  const bool forced1 = default1 == kScanForced;
  const bool forced2 = default2 == kScanForced;
  const size_t end = first + n;
  const size_t withOld = std::clamp(oldEntries.size() / message_scan_old::kSize, first, end);
  size_t user = first;
  for (; user < withOld; ++user, out += message_scan_a19::kSize) {
    const uint8_t* old = &oldEntries[user * message_scan_old::kSize];
    PutI32(out, message_scan_a19::PermIndex, users.At(user));
    Put8(out, message_scan_a19::ScanMode1, forced1 ? kScanForced : Get8(old, message_scan_old::ScanMode1));
    Put8(out, message_scan_a19::ScanMode2, forced2 ? kScanForced : Get8(old, message_scan_old::ScanMode2));
  }
  for (; user < end; ++user, out += message_scan_a19::kSize) {
    PutI32(out, message_scan_a19::PermIndex, users.At(user));
    Put8(out, message_scan_a19::ScanMode1, default1);
    Put8(out, message_scan_a19::ScanMode2, default2);
  }
}

void BuildFileEntries(const uint8_t* base, const UserIndex& users, const std::vector<uint8_t>& oldEntries,
                      uint32_t now, size_t first, size_t n, uint8_t* out) {
  const uint8_t value = Get8(base, legacy_file_area::ScanDefault);
  const uint8_t startMode = value == kScanForced ? uint8_t{1} : value;
  const size_t end = first + n;
  const size_t withOld = std::clamp(oldEntries.size() / file_scan_old::kSize, first, end);
  size_t user = first;
  for (; user < withOld; ++user, out += file_scan_a19::kSize) {
    const uint8_t* old = &oldEntries[user * file_scan_old::kSize];
    PutI32(out, file_scan_a19::PermIndex, users.At(user));
    Put8(out, file_scan_a19::ScanMode, Get8(old, file_scan_old::ScanMode));
    Put32(out, file_scan_a19::ScanDate, Get32(old, file_scan_old::ScanDate));
  }
  for (; user < end; ++user, out += file_scan_a19::kSize) {
    PutI32(out, file_scan_a19::PermIndex, users.At(user));
    Put8(out, file_scan_a19::ScanMode, startMode);
    Put32(out, file_scan_a19::ScanDate, now);
  }
}

namespace {

// New scan files that are complete and wait to replace their old files. The replacements are
// made together, so one sync makes every new file durable before the first old file goes, and
// a failure at any base leaves every old file as it was.
class PendingSwaps {
 public:
  explicit PendingSwaps(Files& files) : files_(files) {}
  bool Touches(const std::string& path) const { return paths_.count(path) != 0; }
  void Add(std::string newPath, std::string oldPath) {
    paths_.insert(newPath);
    paths_.insert(oldPath);
    swaps_.push_back({std::move(newPath), std::move(oldPath)});
  }
  // Erases each old file and moves its new file into its place; results are not examined.
  void Apply() {
    std::vector<std::string> olds;
    for (const Swap& s : swaps_) olds.push_back(s.OldPath);
    PreserveFiles(files_, olds, false);
    for (const Swap& s : swaps_) {
      (void)EraseFile(files_, s.OldPath);
      (void)MoveFileOver(files_, s.NewPath, s.OldPath);
    }
    Clear();
  }
  // Removes the waiting new files; the old ones stay.
  void Discard() {
    for (const Swap& s : swaps_) (void)EraseFile(files_, s.NewPath);
    Clear();
  }

 private:
  struct Swap {
    std::string NewPath, OldPath;
  };
  void Clear() {
    swaps_.clear();
    paths_.clear();
  }
  Files& files_;
  std::vector<Swap> swaps_;
  std::unordered_set<std::string> paths_;
};

// One base under way: what the calling thread read for it, and the new file computed from it
// on the pool. The buffers are reused from base to base.
struct ScanItem {
  std::vector<uint8_t> Base;
  std::string OldPath, NewPath;
  bool Loaded = false;  // the old scan file was read whole, or could not be opened
  uint32_t Now = 0;
  std::vector<uint8_t> OldEntries;
  std::vector<uint8_t> NewEntries;  // one new record per user, every byte written
  uint64_t Digest = 0;              // Digest64 of NewEntries, taken where they were computed
};

bool UsesPath(const ScanItem& item, const std::string& path) { return item.OldPath == path || item.NewPath == path; }

// Computed on the pool: memory only.
void BuildNewFile(ScanItem& item, const ScanForm& form, const UserIndex& users) {
  item.NewEntries.resize(item.Loaded ? users.Count() * form.NewSize : 0);
  if (!item.Loaded) return;
  if (form.Dated) {
    BuildFileEntries(item.Base.data(), users, item.OldEntries, item.Now, 0, users.Count(), item.NewEntries.data());
  } else {
    BuildMessageEntries(item.Base.data(), users, item.OldEntries, 0, users.Count(), item.NewEntries.data());
  }
  // The journal keeps the digest of each file a step writes; taken here, it costs the thread
  // that writes the files nothing.
  item.Digest = Digest64Of(item.NewEntries.data(), item.NewEntries.size());
}

// The new scan file of every whole base record of the open list, and the old one it replaces,
// announced before the first is made: the journal then notes and saves them all with the one
// sync before the first new file, instead of one per file and another before the swaps. The
// list is read back to its start; what cannot be read here is read again, and reported, by the
// conversion.
void AnnounceScanFiles(const std::string& dataPath, FileHandle& bases, const ScanForm& form) {
  std::vector<uint8_t> base(form.BaseSize);
  std::vector<std::string> paths;
  while (ReadOneRetry(bases, base.data()).ok()) {
    paths.push_back(form.PathOf(dataPath, base.data(), ".newscn"));
    paths.push_back(form.PathOf(dataPath, base.data(), ".scn"));
  }
  (void)SeekRetry(bases, 0);
  PreserveFiles(bases.Fs, paths, false);
}

// The bases of one list on their way, in list order: the calling thread reads each base's old
// file, its new records are computed on the pool, and the new files are written in batches,
// each batch on the pool while the calling thread reads the bases of the next.
class ScanConversion {
 public:
  ScanConversion(Files& files, Console& out, const ScanForm& form, const UserIndex& users, PendingSwaps& swaps,
                 WorkerPool& pool, ProgressLine& progress, uint64_t& done)
      : files_(files), out_(out), form_(form), users_(users), swaps_(swaps), progress_(progress), done_(done),
        baseBytes_(std::max<size_t>(users.Count() * (form.OldSize + form.NewSize), 1)),
        // A batch holds as many bases as the budget holds, at least two; the window holds the
        // batch being written and the next, so its buffers need no trimming.
        batch_(std::clamp<size_t>(kWindowBytes / baseBytes_, 2, kWindowSlots)),
        window_(pool, 2 * batch_, 2 * kWindowBytes,
                [&form, &users](ScanItem& item) { BuildNewFile(item, form, users); }),
        parts_(pool, baseBytes_),
        writes_(files, parts_) {}
  // A batch still being written is waited for, and its new files erased.
  ~ScanConversion() { Abandon(); }
  ScanConversion(const ScanConversion&) = delete;
  ScanConversion& operator=(const ScanConversion&) = delete;

  // Converts the scan file of every whole base record of the open list; false at the first
  // base that fails or on a read error of the list.
  bool Run(const std::string& dataPath, FileHandle& bases);

 private:
  // The computed bases not being written yet start being written, once the batch being written
  // is done; false when the step ends at one of that batch's bases.
  bool NextBatch();
  // The batch being written, done: each new file closed and its swap queued, in list order.
  // False when the step ends at one of its bases: the new files of that base and of those
  // after it are erased again, and nothing is printed for the later ones, as if they had never
  // been reached.
  bool FinishBatch();
  // Every base under way written and done.
  bool Drain() { return NextBatch() && FinishBatch(); }
  // The batch being written waited for, and its new files erased.
  void Abandon();

  Files& files_;
  Console& out_;
  const ScanForm& form_;
  const UserIndex& users_;
  PendingSwaps& swaps_;
  ProgressLine& progress_;
  uint64_t& done_;
  const size_t baseBytes_;
  const size_t batch_;
  OrderedWindow<ScanItem> window_;
  PoolParts parts_;
  // The batch being written: the oldest writing_ bases of the window, their new files' handles
  // (created or not) and what is being written to those created from an old file.
  size_t writing_ = 0;
  std::vector<std::unique_ptr<FileHandle>> handles_;
  std::vector<bool> created_;
  std::vector<FileContents> contents_;
  FileWrites writes_;
};

bool ScanConversion::NextBatch() {
  if (!FinishBatch()) return false;
  const size_t count = window_.Size();
  if (count == 0) return true;
  // Each batch is a safe point: a stop ends the conversion, and the run undoes its step.
  if (files_.System().StopSignal() != 0) return false;
  handles_.clear();
  contents_.clear();
  created_.assign(count, false);
  for (size_t i = 0; i < count; ++i) {
    const ScanItem& item = window_.At(i);
    handles_.push_back(std::make_unique<FileHandle>(files_, item.NewPath));
    created_[i] = CreateRetry(*handles_[i], static_cast<uint16_t>(form_.NewSize), SharedReadWrite).ok();
    if (created_[i] && item.Loaded) {
      contents_.push_back({handles_[i].get(), item.NewEntries.data(),
                           static_cast<int32_t>(item.NewEntries.size() / form_.NewSize), item.Digest, {}});
    }
  }
  writing_ = count;
  writes_.Start(contents_);
  return true;
}

bool ScanConversion::FinishBatch() {
  if (writing_ == 0) return true;
  writes_.Finish();
  size_t next = 0;
  for (size_t i = 0; i < writing_; ++i) {
    const ScanItem& item = window_.At(i);
    if (!created_[i]) {
      out_.PrintLine("CANNOT CREATE NEW SCAN FILE");
    } else {
      IoStatus written;
      if (item.Loaded) written = contents_[next++].Status;
      // Only a file stored whole may replace the old one.
      written.Update(CloseFile(*handles_[i]));
      if (!item.Loaded || !written.ok()) {
        // A read error of the old file ends the step as it always has; a new file that could
        // not be stored whole is named, so the operator knows which disk or directory failed.
        if (item.Loaded) PrintFailure(out_, WriteErrorLine(item.NewPath), written);
        (void)EraseFile(files_, item.NewPath);
        created_[i] = false;
        Abandon();
        return false;
      }
      swaps_.Add(item.NewPath, item.OldPath);
    }
    created_[i] = false;
    progress_.Update(++done_);
  }
  for (size_t i = 0; i < writing_; ++i) window_.Release();
  writing_ = 0;
  return true;
}

void ScanConversion::Abandon() {
  writes_.Finish();
  for (size_t i = 0; i < writing_; ++i) {
    if (!created_[i]) continue;
    (void)CloseFile(*handles_[i]);
    (void)EraseFile(files_, window_.At(i).NewPath);
  }
  writing_ = 0;
}

bool ScanConversion::Run(const std::string& dataPath, FileHandle& bases) {
  std::vector<uint8_t> base(form_.BaseSize);
  for (;;) {
    // The list ends with a record that cannot be read whole (none at all included).
    if (const IoStatus read = ReadOneRetry(bases, base.data()); !read.ok()) {
      return Drain() && read.code() == kIoShortRead;
    }
    if (files_.System().StopSignal() != 0) return false;
    if ((window_.Full() || window_.Size() - writing_ >= batch_) && !NextBatch()) return false;
    std::string oldPath = form_.PathOf(dataPath, base.data(), ".scn");
    std::string newPath = form_.PathOf(dataPath, base.data(), ".newscn");
    // A base that shares its scan file with an earlier one reads what the earlier one wrote:
    // the bases under way are written, and the waiting files swapped, before it is read.
    if (window_.AnyUnderWay([&](const ScanItem& i) { return UsesPath(i, oldPath) || UsesPath(i, newPath); }) &&
        !Drain()) {
      return false;
    }
    if (swaps_.Touches(oldPath) || swaps_.Touches(newPath)) swaps_.Apply();
    ScanItem& item = window_.Next();
    item.Base = base;
    item.OldPath = std::move(oldPath);
    item.NewPath = std::move(newPath);
    item.Now = form_.Dated ? CurrentDosDateTime(files_.System()) : 0;
    item.Loaded = LoadOldScanEntries(files_, item.OldPath, form_.OldSize, users_.Count(), item.OldEntries);
    window_.Submit(baseBytes_);
  }
}

// The whole base records of both lists, for the progress line.
uint64_t BaseCount(FileHandle& mbases, FileHandle& fbases) {
  int64_t messageBytes = -1, fileBytes = -1;
  (void)FileSizeBytes(mbases, messageBytes);
  (void)FileSizeBytes(fbases, fileBytes);
  const int64_t message = std::max<int64_t>(messageBytes, 0) / legacy_message_area::kSize;
  const int64_t file = std::max<int64_t>(fileBytes, 0) / legacy_file_area::kSize;
  return static_cast<uint64_t>(message + file);
}

void CloseAll(FileHandle& users, FileHandle& mbases, FileHandle& fbases) {
  (void)CloseFile(fbases);
  (void)CloseFile(mbases);
  (void)CloseFile(users);
}

}  // namespace

bool UpdateScanSettings(const RunContext& run) {
  const Installation& installation = run.Paths();
  Console& out = run.Out();
  out.Print("Updating Msg/File scan settings to 1.12 : ");
  const std::string& data = installation.DataPath();
  FileHandle users(run.Fs(), installation.DataFile("users.dat"));
  FileHandle mbases(run.Fs(), installation.DataFile("mbases.dat"));
  FileHandle fbases(run.Fs(), installation.DataFile("fbases.dat"));
  const bool opened = OpenRetry(users, kUserRecordSize, SharedReadWrite).ok() &&
                      OpenRetry(mbases, legacy_message_area::kSize, SharedReadWrite).ok() &&
                      OpenRetry(fbases, legacy_file_area::kSize, SharedReadWrite).ok();
  UserIndex index;
  PendingSwaps swaps(run.Fs());
  bool ok = opened && index.LoadForRun(run, users);
  if (ok) {
    AnnounceScanFiles(data, mbases, kMessageForm);
    AnnounceScanFiles(data, fbases, kFileForm);
  }
  {
    ProgressLine progress(out, "Converting scan settings", "bases", ok ? BaseCount(mbases, fbases) : 0);
    uint64_t done = 0;
    WorkerPool pool(ok ? WindowWorkers(run.System(), run.PasswordJobs()) : 1);
    // One list after the other, each conversion's buffers gone before the next.
    ok = ok && ScanConversion(run.Fs(), out, kMessageForm, index, swaps, pool, progress, done).Run(data, mbases);
    ok = ok && ScanConversion(run.Fs(), out, kFileForm, index, swaps, pool, progress, done).Run(data, fbases);
  }
  CloseAll(users, mbases, fbases);
  if (!ok) {
    swaps.Discard();
    return false;
  }
  swaps.Apply();
  out.PrintLine("OK");
  return true;
}

}  // namespace tarpon
