#include "convert/file_list_index.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "convert/base_layouts.h"
#include "platform/platform.h"
#include "support/console.h"
#include "crypto/crc64.h"
#include "files/file_buffer.h"
#include "files/file_io.h"
#include "support/progress.h"
#include "support/strings.h"
#include "support/worker_pool.h"

namespace tarpon {
namespace {

// The most list records read at once: a read of about 1 MiB.
constexpr size_t kListBatchRecords = 8192;

// One area under way: its list records, read by the calling thread, and the index entries
// computed from them on the pool.
struct IndexItem {
  std::string Index;  // the path of the .dfx
  bool Listed = false;  // the .dir opened
  std::vector<uint8_t> Records;  // the whole records of the list
  std::vector<uint8_t> Entries;
};

// Reads every whole record of the area's list into item, in reads of the size the list has;
// Listed is false when it does not open or its first read fails. A later read error ends the
// list where it was read to.
void ReadFileList(Files& files, const std::string& dataPath, const std::string& base, IndexItem& item) {
  item.Index = ShortCat({dataPath, base, ".dfx"});
  FileHandle list(files, ShortCat({dataPath, base, ".dir"}));
  item.Listed = OpenRetry(list, file_list_entry::kSize, SharedReadWrite).ok();
  if (!item.Listed) {
    item.Records.clear();
    return;
  }
  int64_t size = 0;
  (void)FileSizeBytes(list, size);
  // One record more than the size holds: a read that fills it finds a list that grew.
  const size_t batch = std::clamp<size_t>(static_cast<size_t>(std::max<int64_t>(size, 0)) / file_list_entry::kSize + 1, 1,
                                          kListBatchRecords);
  // The slot's buffer keeps its bytes from the list before: it grows, and is cleared, only
  // where this list is longer.
  size_t at = 0;
  for (bool first = true;; first = false) {
    if (item.Records.size() < at + batch * file_list_entry::kSize) item.Records.resize(at + batch * file_list_entry::kSize);
    int32_t done = 0;
    const bool read = ReadRetry(list, &item.Records[at], static_cast<int32_t>(batch), done).ok();
    if (read) at += static_cast<size_t>(done) * file_list_entry::kSize;
    if (!read && first) item.Listed = false;
    if (!read || static_cast<size_t>(done) < batch) break;
  }
  item.Records.resize(at);
  (void)CloseFile(list);
}

// Computed on the pool: memory only.
void BuildIndex(IndexItem& item) {
  const size_t count = item.Records.size() / file_list_entry::kSize;
  item.Entries.resize(count * file_index_entry::kSize);
  for (size_t i = 0; i < count; ++i) {
    BuildFileIndexEntry(&item.Records[i * file_list_entry::kSize], &item.Entries[i * file_index_entry::kSize]);
  }
}

// Writes the index of a computed area; as before, an index that cannot be made or written
// whole is left as far as it got.
void WriteIndex(Files& files, const IndexItem& item) {
  if (!item.Listed) return;
  FileHandle index(files, item.Index);
  if (!CreateRetry(index, file_index_entry::kSize, SharedReadWrite).ok()) return;
  int32_t done = 0;
  (void)WriteRetry(index, item.Entries.data(), static_cast<int32_t>(item.Entries.size() / file_index_entry::kSize), done);
  (void)CloseFile(index);
}

// Indexes the lists in order: the calling thread reads each list and writes its index, the
// entries of the areas read ahead are computed on the pool meanwhile. False on a stop.
bool IndexFileLists(const RunContext& run, const std::vector<std::string>& lists, ProgressLine& progress) {
  const std::string& dataPath = run.Paths().DataPath();
  WorkerPool pool(WindowWorkers(run.System(), run.PasswordJobs()));
  OrderedWindow<IndexItem> window(pool, kWindowSlots, kWindowBytes, &BuildIndex);
  size_t next = 0;
  uint64_t done = 0;
  for (;;) {
    while (next < lists.size() && !window.Full() && run.System().StopSignal() == 0) {
      IndexItem& item = window.Next();
      ReadFileList(run.Fs(), dataPath, lists[next++], item);
      window.Submit(item.Records.size() + item.Records.size() / file_list_entry::kSize * file_index_entry::kSize);
    }
    if (window.Empty()) return next == lists.size();
    IndexItem& item = window.Oldest();
    // Each area is a safe point: a stop leaves the line to the run, which undoes the step.
    if (run.System().StopSignal() != 0) return false;
    WriteIndex(run.Fs(), item);
    TrimWindowBuffer(item.Records);
    TrimWindowBuffer(item.Entries);
    window.Release();
    progress.Update(++done);
  }
}

}  // namespace

void BuildFileIndexEntry(const uint8_t* listRecord, uint8_t* indexRecord) {
  const std::string name = UpperText(GetString(listRecord, file_list_entry::EntryName));
  Put64(indexRecord, file_index_entry::NameCrc, Crc64OfText(name));
}

namespace {

// The list file of every whole record of fbases.dat, and the index each gets; false when the
// area list does not open.
bool ReadAreaLists(const RunContext& run, std::vector<std::string>& lists, std::vector<std::string>& indexes) {
  TFileBuffer areas(run.Fs(), kAreaListBufferSize);
  if (!areas.Open(run.Paths().DataFile("fbases.dat"), legacy_file_area::kSize, kBufferOpenExisting,
                  SharedReadWrite, 0).ok()) {
    return false;
  }
  std::array<uint8_t, legacy_file_area::kSize> area{};
  while (!areas.Eof() && areas.ReadRecord(area.data())) {
    lists.push_back(GetString(area.data(), legacy_file_area::FileName));
    indexes.push_back(ShortCat({run.Paths().DataPath(), lists.back(), ".dfx"}));
  }
  (void)areas.Close();
  return true;
}

}  // namespace

void AnnounceFileListIndexes(const RunContext& run) {
  std::vector<std::string> lists, indexes;
  if (ReadAreaLists(run, lists, indexes)) PreserveFiles(run.Fs(), indexes, false);
}

void CreateFileListIndexes(const RunContext& run) {
  run.Out().Print("Creating filebase list indexes           : ");
  // The list is read once. Every index is announced before the first is made: the journal
  // then notes them all with one sync instead of one per file.
  std::vector<std::string> lists, indexes;
  if (ReadAreaLists(run, lists, indexes)) {
    PreserveFiles(run.Fs(), indexes, false);
    ProgressLine progress(run.Out(), "Indexing file lists", "areas", lists.size());
    if (!IndexFileLists(run, lists, progress)) return;
  }
  run.Out().PrintLine("DONE");
}

}  // namespace tarpon
