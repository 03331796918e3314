#include "convert/groups.h"

#include <algorithm>
#include <vector>

#include "convert/config.h"
#include "driver/config_header.h"
#include "support/console.h"
#include "support/file_io.h"

namespace tarpon {
namespace {

constexpr int32_t kBatchRecords = 128;

ConfigChangeProc configA44Change = &UpdateConfigA44;

using GroupEntryConversion = void (*)(const uint8_t* oldRecord, int32_t index, uint8_t* newRecord);

// Streams every whole record of old through convert into temp; false on a read or write error.
bool CopyGroupRecords(FileHandle& old, FileHandle& temp, uint32_t oldSize, uint32_t newSize,
                      GroupEntryConversion convert) {
  std::vector<uint8_t> in(kBatchRecords * oldSize), out(kBatchRecords * newSize);
  int32_t index = 1;
  for (;;) {
    int32_t done = 0;
    if (!ReadRetry(old, in.data(), kBatchRecords, done)) return false;
    if (done <= 0) return true;
    std::fill(out.begin(), out.end(), 0);
    for (int32_t i = 0; i < done; ++i) convert(&in[i * oldSize], index++, &out[i * newSize]);
    int32_t written = 0;
    if (!WriteRetry(temp, out.data(), done, written) || written != done) return false;
  }
}

void ConvertGroupFile(const std::string& name, uint32_t oldSize, uint32_t newSize,
                      GroupEntryConversion convert) {
  const std::string groupPath = DataPath() + name;
  const std::string tempPath = DataPath() + kGroupTempFile;
  FileHandle group(groupPath);
  if (!OpenRetry(group, static_cast<uint16_t>(oldSize), FileOpenMode)) return;
  FileHandle temp(tempPath);
  if (!CreateRetry(temp, static_cast<uint16_t>(newSize), FileOpenMode)) {
    CloseFile(group);
    return;
  }
  const bool copied = CopyGroupRecords(group, temp, oldSize, newSize, convert);
  CloseFile(group);
  // The close syncs the temporary file; a failure there means the copy is not safely stored.
  const bool stored = CloseFile(temp) == kIoSuccess;
  if (!copied || !stored) {
    EraseFile(tempPath);
    return;
  }
  EraseFile(groupPath);
  MoveFileOver(tempPath, groupPath);
}

void ConvertEntryA11(const uint8_t* oldRecord, int32_t index, uint8_t* newRecord) {
  ConvertGroupEntryA11(oldRecord, index, newRecord);
}

void ConvertEntryA44(const uint8_t* oldRecord, int32_t, uint8_t* newRecord) {
  ConvertGroupEntryA44(oldRecord, newRecord);
}

}  // namespace

void ConvertGroupEntryA11(const uint8_t* oldRecord, int32_t index, uint8_t* newRecord) {
  PutI32(newRecord, group_entry_a3::Index, index);
  CopyString(newRecord, group_entry_a3::Text1, oldRecord, group_entry_a10::Text1);
  CopyString(newRecord, group_entry_a3::Text2, oldRecord, group_entry_a10::Text2);
  Put8(newRecord, group_entry_a3::Flag, Get8(oldRecord, group_entry_a10::Flag));
}

void ConvertGroupEntryA44(const uint8_t* oldRecord, uint8_t* newRecord) {
  CopyBytes(newRecord, group_entry_a46::Index, oldRecord, group_entry_a3::Index);
  CopyString(newRecord, group_entry_a46::Text1, oldRecord, group_entry_a3::Text1);
  CopyString(newRecord, group_entry_a46::Text2, oldRecord, group_entry_a3::Text2);
  const bool set = Get8(oldRecord, group_entry_a3::Flag) != 0;
  Put32(newRecord, group_entry_a46::Flags, set ? group_entry_a46::kFlagSet : 0);
}

void ConvertGroupFileA11(const std::string& name) {
  ConvertGroupFile(name, group_entry_a10::kSize, group_entry_a3::kSize, &ConvertEntryA11);
}

void ConvertGroupFileA44(const std::string& name) {
  ConvertGroupFile(name, group_entry_a3::kSize, group_entry_a46::kSize, &ConvertEntryA44);
}

void UpdateGroupDataA11() {
  Print("Updating group data       : 1.10 -> 1.12 : ");
  ConvertGroupFileA11(kGroupFileG);
  ConvertGroupFileA11(kGroupFileF);
  PrintLine("DONE");
}

void UpdateConfigAndGroupsA44() {
  Print("- Updating Base configuration to 1.12 : ");
  if (!configA44Change()) {
    const std::string& text = ConfigFailureText();
    PrintLine(text.empty() ? kConfigOpenFailText : text);
    return;
  }
  PrintLine("Done");
  Print("- Updating group data                 : ");
  ConvertGroupFileA44(kGroupFileG);
  ConvertGroupFileA44(kGroupFileF);
  PrintLine("Done");
}

ConfigChangeProc SetConfigA44Change(ConfigChangeProc proc) {
  ConfigChangeProc previous = configA44Change;
  configA44Change = proc != nullptr ? proc : &UpdateConfigA44;
  return previous;
}

}  // namespace tarpon
