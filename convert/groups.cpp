#include "convert/groups.h"

#include <utility>

#include "convert/config.h"
#include "convert/record_stream.h"
#include "files/file_io.h"
#include "support/console.h"

namespace tarpon {
namespace {

// The 1.10 A11 step gives every record its position as Index; the flag byte keeps its value.
constexpr CarriedField kCarriedA11[] = {
    CarryString(group_entry_a10::Text1, group_entry_a3::Text1),
    CarryString(group_entry_a10::Text2, group_entry_a3::Text2),
    CarryBytes(group_entry_a10::Flag, group_entry_a3::Flag),
};
static_assert(CarriedFieldsFit(kCarriedA11, group_entry_a10::kFields, group_entry_a3::kFields));

// The 1.12 A44 step widens Text1 and turns the flag byte into bit 0 of Flags.
constexpr CarriedField kCarriedA44[] = {
    CarryBytes(group_entry_a3::Index, group_entry_a46::Index),
    CarryString(group_entry_a3::Text1, group_entry_a46::Text1),
    CarryString(group_entry_a3::Text2, group_entry_a46::Text2),
};
static_assert(CarriedFieldsFit(kCarriedA44, group_entry_a3::kFields, group_entry_a46::kFields));

// Streams dataPath + name through convert into newgroups.temp, which replaces the group file
// only when it was written and closed whole. A group file that cannot be opened, or a temporary
// that cannot be created, leaves everything as it was; nothing is printed.
void ConvertGroupFile(Files& files, const std::string& dataPath, const std::string& name, uint32_t oldSize, uint32_t newSize,
                      RecordConversion convert) {
  RecordStream stream;
  stream.OldPath = dataPath + name;
  stream.NewPath = dataPath + kGroupTempFile;
  stream.OldSize = oldSize;
  stream.NewSize = newSize;
  stream.Convert = std::move(convert);
  stream.ReplaceOld = true;
  (void)StreamRecords(files, stream);
}

// Announces the two group files and their temporary together, so that a journal saves them
// with one sync.
void AnnounceGroupFiles(Files& files, const std::string& dataPath) {
  PreserveFiles(files, {dataPath + kGroupTempFile, dataPath + kGroupFileG, dataPath + kGroupFileF}, false);
}

}  // namespace

void ConvertGroupEntryA11(const uint8_t* oldRecord, int32_t index, uint8_t* newRecord) {
  PutI32(newRecord, group_entry_a3::Index, index);
  CopyCarriedFields(newRecord, oldRecord, kCarriedA11);
}

void ConvertGroupEntryA44(const uint8_t* oldRecord, uint8_t* newRecord) {
  CopyCarriedFields(newRecord, oldRecord, kCarriedA44);
  const bool set = Get8(oldRecord, group_entry_a3::Flag) != 0;
  Put32(newRecord, group_entry_a46::Flags, set ? group_entry_a46::kFlagSet : 0);
}

void ConvertGroupFileA11(Files& files, const std::string& dataPath, const std::string& name) {
  // The counter lives in this call's function, so each file numbers its records from 1.
  ConvertGroupFile(files, dataPath, name, group_entry_a10::kSize, group_entry_a3::kSize,
                   [index = int32_t{1}](const uint8_t* oldRecord, uint8_t* newRecord) mutable {
                     ConvertGroupEntryA11(oldRecord, index++, newRecord);
                     return true;
                   });
}

void ConvertGroupFileA44(Files& files, const std::string& dataPath, const std::string& name) {
  ConvertGroupFile(files, dataPath, name, group_entry_a3::kSize, group_entry_a46::kSize,
                   [](const uint8_t* oldRecord, uint8_t* newRecord) {
                     ConvertGroupEntryA44(oldRecord, newRecord);
                     return true;
                   });
}

void AnnounceGroupData(const RunContext& run) { AnnounceGroupFiles(run.Fs(), run.Paths().DataPath()); }

void UpdateGroupDataA11(const RunContext& run) {
  Console& out = run.Out();
  out.Print("Updating group data       : 1.10 -> 1.12 : ");
  AnnounceGroupFiles(run.Fs(), run.Paths().DataPath());
  ConvertGroupFileA11(run.Fs(), run.Paths().DataPath(), kGroupFileG);
  ConvertGroupFileA11(run.Fs(), run.Paths().DataPath(), kGroupFileF);
  out.PrintLine("DONE");
}

ConversionResult UpdateConfigAndGroupsA44(const RunContext& run, ConfigChangeProc change) {
  Console& out = run.Out();
  out.Print("- Updating Base configuration to 1.12 : ");
  // Announced before the configuration changes, the group files are saved in its batch.
  AnnounceGroupFiles(run.Fs(), run.Paths().DataPath());
  if (const ConfigFailure failure = change(run.Fs()); !failure.Text.empty()) {
    PrintConfigFailure(out, failure);
    return {.Ok = true, .EndCode = std::nullopt, .Failure = failure.Status};
  }
  out.PrintLine("Done");
  out.Print("- Updating group data                 : ");
  ConvertGroupFileA44(run.Fs(), run.Paths().DataPath(), kGroupFileG);
  ConvertGroupFileA44(run.Fs(), run.Paths().DataPath(), kGroupFileF);
  out.PrintLine("Done");
  return {};
}

}  // namespace tarpon
