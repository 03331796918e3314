#include "convert/file_list_index.h"

#include <array>
#include <string>
#include <vector>
#include <string>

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

// The index of every file area, announced before the first is made: the journal then notes
// them all with one sync instead of one per file.
void AnnounceIndexes(Files& files, const Installation& installation) {
  TFileBuffer areas(files, kAreaListBufferSize);
  if (!areas.Open(installation.DataFile("fbases.dat"), legacy_file_area::kSize, kBufferOpenExisting, SharedReadWrite,
                  0).ok()) {
    return;
  }
  std::vector<std::string> paths;
  std::array<uint8_t, legacy_file_area::kSize> area{};
  while (!areas.Eof() && areas.ReadRecord(area.data())) {
    paths.push_back(ShortCat({installation.DataPath(), GetString(area.data(), legacy_file_area::FileName), ".dfx"}));
  }
  (void)areas.Close();
  PreserveFiles(files, paths, false);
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
    int64_t size = -1;
    (void)FileSizeBytes(areas.Handle, size);
    ProgressLine progress(run.Out(), "Indexing file lists", "areas",
                          size > 0 ? static_cast<uint64_t>(size) / legacy_file_area::kSize : 0);
    uint64_t done = 0;
    std::array<uint8_t, legacy_file_area::kSize> area{};
    AnnounceIndexes(run.Fs(), installation);
    while (!areas.Eof() && areas.ReadRecord(area.data())) {
      // Each area is a safe point: a stop leaves the line to the run, which undoes the step.
      if (run.System().StopSignal() != 0) return;
      IndexFileList(run.Fs(), installation.DataPath(), GetString(area.data(), legacy_file_area::FileName));
      progress.Update(++done);
    }
    (void)areas.Close();
  }
  run.Out().PrintLine("DONE");
}

}  // namespace tarpon
