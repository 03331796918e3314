#include "convert/file_list_index.h"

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

namespace tarpon {
namespace {

void IndexFileList(Files& files, const std::string& dataPath, const std::string& base) {
  TFileBuffer index(files, kFileIndexBufferSize);
  TFileBuffer list(files, kFileListBufferSize);
  if (!list.Open(ShortCat({dataPath, base, ".dir"}), file_list_entry::kSize,
                 kBufferOpenExisting, SharedReadWrite, 0).ok()) {
    return;
  }
  if (!index.Open(ShortCat({dataPath, base, ".dfx"}), file_index_entry::kSize, kBufferCreate,
                  SharedReadWrite, 0).ok()) {
    return;
  }
  std::array<uint8_t, file_list_entry::kSize> record{};
  std::array<uint8_t, file_index_entry::kSize> entry{};
  while (!list.Eof() && list.ReadRecord(record.data())) {
    BuildFileIndexEntry(record.data(), entry.data());
    (void)index.WriteRecord(entry.data());
  }
  (void)index.Close();
  (void)list.Close();
}

}  // namespace

void BuildFileIndexEntry(const uint8_t* listRecord, uint8_t* indexRecord) {
  const std::string name = UpperText(GetString(listRecord, file_list_entry::EntryName));
  Put64(indexRecord, file_index_entry::NameCrc, Crc64OfText(name));
}

void CreateFileListIndexes(const RunContext& run) {
  const Installation& installation = run.Paths();
  run.Out().Print("Creating filebase list indexes           : ");
  TFileBuffer areas(run.Fs(), kAreaListBufferSize);
  if (areas.Open(installation.DataFile("fbases.dat"), legacy_file_area::kSize, kBufferOpenExisting,
                 SharedReadWrite, 0).ok()) {
    // The list is read once. Every index is announced before the first is made: the journal
    // then notes them all with one sync instead of one per file.
    std::vector<std::string> lists, indexes;
    std::array<uint8_t, legacy_file_area::kSize> area{};
    while (!areas.Eof() && areas.ReadRecord(area.data())) {
      lists.push_back(GetString(area.data(), legacy_file_area::FileName));
      indexes.push_back(ShortCat({installation.DataPath(), lists.back(), ".dfx"}));
    }
    (void)areas.Close();
    PreserveFiles(run.Fs(), indexes, false);
    ProgressLine progress(run.Out(), "Indexing file lists", "areas", lists.size());
    uint64_t done = 0;
    for (const std::string& list : lists) {
      // Each area is a safe point: a stop leaves the line to the run, which undoes the step.
      if (run.System().StopSignal() != 0) return;
      IndexFileList(run.Fs(), installation.DataPath(), list);
      progress.Update(++done);
    }
  }
  run.Out().PrintLine("DONE");
}

}  // namespace tarpon
