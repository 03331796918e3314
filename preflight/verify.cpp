/*
 * Turns the stored data version into a position on the upgrade chain, derives from it the record
 * size a file must have, and compares that with the size on disk. VerifyInstallation runs the
 * configuration, record file and theme passes over one shared CheckContext, which collects the
 * problems, and one VerifiedCounts. The passes that look inside records check a file's size with
 * VerifyRecordSize first, then take its contents from ReadRecordBlocks and send their findings
 * through FileProblems, which limits the lines one file can add.
 */
#include "preflight/verify.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "convert/base_layouts.h"
#include "convert/config_layout.h"
#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/groups.h"
#include "convert/message_bases.h"
#include "convert/servers.h"
#include "convert/user_layout.h"
#include "installation/upgrade_steps.h"
#include "files/file_buffer.h"
#include "platform/platform.h"
#include "support/strings.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

// Large enough that reading a file costs few platform calls, small enough to stay in cache.
constexpr int32_t kVerifyBufferSize = 256 * 1024;

// The layout of a file of the data directory from a version on.
struct RecordLayout {
  const char* Name;
  // Has to be a version on the chain: for another, ChainPosition gives -1 and AtOrAfter would
  // apply the row to every version on the chain.
  const char* Since;
  uint32_t Size;  // 0: the file is gone from that version on
};

// Every record file of the data directory a step converts, with the layouts the steps wrote.
constexpr RecordLayout kRecordLayouts[] = {
    {"users.dat", "1.10 A11", kUserRecordSize},
    {"mbases.dat", "1.10 A11", legacy_message_area::kSize},
    {"mbases.dat", "1.12 A39", message_area_112::kSize},
    {"fbases.dat", "1.10 A11", legacy_file_area::kSize},
    {"fbases.dat", "1.12 A39", file_area_112::kSize},
    {"event.dat", "1.10 A11", legacy_event_entry::kSize},
    {"event.dat", "1.12 A39", event_entry_112::kSize},
    {"servers.dat", "1.10 A11", legacy_server_entry::kSize},
    {"servers.dat", "1.12 A39", server_entry_112::kSize},
    {kGroupFileG, "1.10 A11", group_entry_a10::kSize},
    {kGroupFileG, "1.12 A3", group_entry_a3::kSize},
    {kGroupFileG, "1.12 A46", group_entry_a46::kSize},
    {kGroupFileF, "1.10 A11", group_entry_a10::kSize},
    {kGroupFileF, "1.12 A3", group_entry_a3::kSize},
    {kGroupFileF, "1.12 A46", group_entry_a46::kSize},
    {"theme.dat", "1.10 A11", theme_entry_768::kSize},
    {"theme.dat", "1.12 A19", theme_entry_576::kSize},
    {"theme.dat", "1.12 A44", 0},
};

// The configuration record: 5282 bytes until the last step writes the 8192-byte layout.
uint32_t ConfigSizeAt(const std::string& version) {
  return version == LatestVersion ? config_8192::kSize : config_5282::kSize;
}

void VerifyConfig(CheckContext& context, const std::string& version, VerifiedCounts& counts) {
  const std::string path = context.Resolve(kConfigFileName);
  const FileFacts facts = CheckContext::FactsOnDisk(context.System(), path);
  // Counted before the comparison, so a configuration file of the wrong size is in the total too.
  ++counts.RecordFiles;
  const uint32_t size = ConfigSizeAt(version);
  if (facts.Size == size || context.Reported(path)) return;
  context.Problem("config", path,
                  path + " is " + IntToText(facts.Size) + " bytes, not the " + IntToText(size) +
                      " bytes of the configuration record at data version " + version);
}

}  // namespace

int ChainPosition(const std::string& version) {
  const std::vector<StepDefinition>& steps = UpgradeSteps();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (StartsStep(steps[i].Guards, version)) return static_cast<int>(i);
  }
  // Reached only when no step starts at version. With 12 steps, for example, their positions are 0
  // to 11 and the latest version gets 12, so it compares as later than all of them.
  return version == LatestVersion ? static_cast<int>(steps.size()) : -1;
}

bool AtOrAfter(const std::string& version, const char* since) {
  const int at = ChainPosition(version);
  return at >= 0 && at >= ChainPosition(since);
}

uint32_t RecordSizeAt(const std::string& name, const std::string& version) {
  uint32_t size = 0;
  for (const RecordLayout& layout : kRecordLayouts) {
    // A later matching row overwrites an earlier one, so the rows of one name must stand in chain
    // order. For mbases.dat at 1.12 A39 both rows match and the 1.12 size remains; theme.dat at
    // 1.12 A44 ends at 0.
    if (name == layout.Name && AtOrAfter(version, layout.Since)) size = layout.Size;
  }
  return size;
}

bool ReadRecordBlocks(Files& files, const std::string& path, uint32_t recordSize,
                      const std::function<void(const uint8_t* records, int64_t count, int64_t first)>& visit) {
  // Keeps the divisions below from dividing by zero and guarantees that at least one record fits
  // in the buffer.
  if (recordSize == 0 || recordSize > static_cast<uint32_t>(kVerifyBufferSize)) return false;
  const FileFacts facts = CheckContext::FactsOnDisk(files.System(), path);
  if (!facts.Exists || facts.IsDirectory || !facts.Readable) return false;
  // A small file gets a buffer of its own size: the buffer is allocated afresh for every file.
  const int64_t wholeRecords = std::max<int64_t>(facts.Size / recordSize, 1);
  // Blocks are a whole number of records, so none is split between two visits. With 1000-byte
  // records a large file is read 262 at a time, 262000 bytes; a file of 5000 bytes gets a
  // 5000-byte buffer.
  const int32_t perBlock =
      static_cast<int32_t>(std::min<int64_t>(kVerifyBufferSize / static_cast<int32_t>(recordSize), wholeRecords));
  const int32_t blockBytes = perBlock * static_cast<int32_t>(recordSize);
  TFileBuffer file(files, blockBytes);
  if (!file.Open(path, static_cast<int32_t>(recordSize), kBufferOpenExisting, kOpenRead, 0).ok()) return false;
  int64_t first = 0;
  bool complete = false;
  for (;;) {
    int32_t done = 0;
    const uint8_t* block = file.ReadInPlace(blockBytes, done);
    // The division drops an incomplete record at the end; VerifyRecordSize is what reports those
    // bytes.
    const int32_t records = done / static_cast<int32_t>(recordSize);
    if (records > 0) visit(block, records, first);
    first += records;
    // A short block ends the loop, and Eof tells the end of the file from a failed read. A file
    // that fills its last block exactly needs one more read, which returns nothing. After a
    // failure visit has already seen the earlier records, so callers must check the result.
    if (done < blockBytes) {
      complete = file.Eof();
      break;
    }
  }
  (void)file.Close();
  return complete;
}

// The summary line appears when the object goes out of scope, after problems reported directly in
// that scope. Five calls of Add give three lines and "and 2 more like these". The context must
// outlive this object.
FileProblems::~FileProblems() {
  if (count_ <= kProblemLinesPerFile) return;
  context_.Problem(kind_, path_,
                   "and " + IntToText(count_ - kProblemLinesPerFile) + " more like these in " + path_);
}

void FileProblems::Add(const std::string& text) {
  if (++count_ <= kProblemLinesPerFile) context_.Problem(kind_, path_, text);
}

bool VerifyRecordSize(CheckContext& context, VerifiedCounts& counts, const std::string& path, uint32_t recordSize,
                      bool required) {
  // Size 0 means the version has no such record file, so nothing is counted or reported.
  if (recordSize == 0) return false;
  const FileFacts facts = CheckContext::FactsOnDisk(context.System(), path);
  if (!facts.Exists || facts.IsDirectory) {
    if (required && !context.Reported(path)) {
      context.Problem("records", path,
                      path + (facts.Exists ? " is a directory" : " does not exist") +
                          ", where the board keeps records of " +
                          IntToText(recordSize) + " bytes");
    }
    return false;
  }
  // An unreadable file counts as well, since it is there.
  ++counts.RecordFiles;
  if (!facts.Readable) {
    if (!context.Reported(path)) context.Problem("records", path, path + " cannot be read");
    return false;
  }
  const int64_t stray = facts.Size % recordSize;
  if (stray != 0 && !context.Reported(path)) {
    context.Problem("records", path,
                    path + " holds " + IntToText(stray) + (stray == 1 ? " byte" : " bytes") + " after its last whole " +
                        IntToText(recordSize) + "-byte record");
  }
  // Also true with stray bytes at the end: the whole records before them can still be checked.
  return true;
}

void VerifyInstallation(CheckContext& context, const std::string& version, VerifiedCounts& counts) {
  if (ChainPosition(version) < 0) return;
  // Says that the verification ran, not that it found no problems.
  counts.Done = true;
  VerifyConfig(context, version, counts);
  VerifyRecordFiles(context, version, counts);
  VerifyThemes(context, version, counts);
}

}  // namespace tarpon
