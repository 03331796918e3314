// The in-place changes of the 5282-byte configuration record and the procedures that rewrite
// tarpon.dat (see config.h for the order of the writes).
#include "convert/config.h"

#include <cstring>

#include "support/console.h"
#include "files/file_io.h"
#include "support/strings.h"

namespace tarpon {
namespace {

namespace o = config_5282;

constexpr const char* kProgressA37 = "- Updating Base configuration to 1.12 : ";
constexpr const char* kProgress = "Updating Base configuration to 1.12 : ";
constexpr const char* kDefaultDateFormat = "YYYY.MM.DD HH:II:SS";

// The procedures below return their failure, or one with an empty text on success.
ConfigFailure Failed(std::string_view text, const IoStatus& status) { return {text, status}; }

void ZeroField(uint8_t* rec, Field f) { std::memset(rec + f.Offset, 0, f.Size); }

uint8_t* Slot(ConfigRecord5282& rec, uint32_t index) {
  return rec.data() + o::ConfigSlots.Offset + index * config_slot::kSize;
}

void SetAllSlotDefaults(ConfigRecord5282& rec) {
  for (uint32_t i = 0; i < config_slot::kCount; ++i) SetConfigSlotDefaults(Slot(rec, i));
}

// Opens tarpon.dat and reads up to size bytes from its start into bytes (zero-filled first, so
// a short file leaves the rest zero). length receives the file's length.
ConfigFailure OpenAndRead(FileHandle& file, uint8_t* bytes, uint32_t size, int64_t& length) {
  std::memset(bytes, 0, size);
  if (IoStatus status = OpenRetry(file, 1, SharedReadWrite); !status.ok()) return Failed(kConfigOpenFailText, status);
  if (IoStatus status = FileSizeBytes(file, length); !status.ok()) return Failed(kConfigReadFailText, status);
  uint32_t have = 0;
  while (have < size) {
    int32_t done = 0;
    IoStatus status = ReadRetry(file, bytes + have, static_cast<int32_t>(size - have), done);
    if (!status.ok()) return Failed(kConfigReadFailText, status);
    if (done <= 0) break;
    have += static_cast<uint32_t>(done);
  }
  return {};
}

IoStatus WriteAt(FileHandle& file, uint32_t position, const uint8_t* bytes, uint32_t count) {
  if (count == 0) return {};
  int32_t done = 0;
  if (IoStatus status = SeekRetry(file, static_cast<int32_t>(position)); !status.ok()) return status;
  return WriteRetry(file, bytes, static_cast<int32_t>(count), done);
}

// Writes the new record over a file of the given length and closes it. The part beyond the old
// end goes first: only it needs new space, so a full disk stops the rewrite before any old
// byte is touched. With cut, a longer file is then cut to size.
ConfigFailure WriteAndClose(FileHandle& file, const uint8_t* bytes, uint32_t size, int64_t length, bool cut) {
  const uint32_t kept = length < size ? static_cast<uint32_t>(length) : size;
  IoStatus status = WriteAt(file, kept, bytes + kept, size - kept);
  if (status.ok()) status = WriteAt(file, 0, bytes, kept);
  if (status.ok() && cut && length > size) status = TruncateFile(file, size);
  // A close that fails reports a write the system could not complete: the record may be incomplete.
  if (status.ok()) status = CloseFile(file);
  if (!status.ok()) return Failed(kConfigWriteFailText, status);
  return {};
}

// Completes the progress line; a file left open by the failure is closed.
IoStatus Finish(Console& out, FileHandle& file, const ConfigFailure& failure) {
  if (!failure.Text.empty()) {
    (void)CloseFile(file);
    PrintConfigFailure(out, failure);
    return failure.Status;
  }
  out.PrintLine("Success");
  return {};
}

// Reads the 5282-byte record from tarpon.dat, builds the new record from it and writes that
// over the file (cutting a longer file when cut). Returns the failure; the file is closed only
// on success.
template <typename Record, typename Build>
ConfigFailure RewriteRecord(FileHandle& file, bool cut, Build build) {
  ConfigRecord5282 old;
  int64_t length = 0;
  if (ConfigFailure failure = OpenAndRead(file, old.data(), o::kSize, length); !failure.Text.empty()) return failure;
  Record rec;
  build(old, rec);
  return WriteAndClose(file, rec.data(), static_cast<uint32_t>(rec.size()), length, cut);
}

// A change of the record in place, as a build of the new record.
auto InPlace(void (*change)(ConfigRecord5282&)) {
  return [change](const ConfigRecord5282& old, ConfigRecord5282& rec) {
    rec = old;
    change(rec);
  };
}

// The frame of the steps that print: the progress text, the rewrite (cut to the new record's
// size) and the end of the line.
template <typename Record, typename Build>
IoStatus UpdateConfigRecord(Files& files, Console& out, const char* progress, Build build) {
  out.Print(progress);
  FileHandle file(files, kConfigFileName);
  return Finish(out, file, RewriteRecord<Record>(file, true, build));
}

}  // namespace

void PrintConfigFailure(Console& out, const ConfigFailure& failure) {
  // A failed open or read is said by its message alone.
  PrintFailure(out, failure.Text, failure.Text == kConfigWriteFailText ? failure.Status : IoStatus());
}

void SetConfigSlotDefaults(uint8_t* slot) {
  std::memset(slot, 0, config_slot::kSize);
  Put16(slot, config_slot::Word2, 9);
  PutI32(slot, config_slot::Int4, 1000);
  Put8(slot, config_slot::Byte8, 1);
  PutString(slot, config_slot::DateFormat, kDefaultDateFormat);
}

void ApplyConfigChangesA37(ConfigRecord5282& rec) {
  uint8_t* r = rec.data();
  ZeroField(r, o::ConfigValue2);
  for (Field f : {FieldSpan(o::Raw2586, o::ConfigSlots), o::Raw1137, o::Raw4391, o::Raw4414,
                  o::Raw4471, o::Raw4639, o::Raw4735, FieldSpan(o::OnAtA39, o::Raw4900)}) {
    ZeroField(r, f);
  }
  Put8(r, o::ClearedAtA37, 0);
  CopyString(r, o::Str4558, r, o::Str503);
  Put8(r, o::OnAtA37, 1);
  Put8(r, o::OffAtA37, 0);
}

void ApplyConfigChangesA39(ConfigRecord5282& rec) {
  uint8_t* r = rec.data();
  SetAllSlotDefaults(rec);
  Put8(r, o::FiftyAtA39, 50);
  Put8(r, o::OnAtA39, 1);
  Put8(r, o::SevenAtA39, 7);
  ZeroField(r, o::Raw4885);
  PutI32(r, o::ThousandAtA39, 1000);
}

void ApplyConfigChangesA43(ConfigRecord5282& rec) {
  uint8_t* r = rec.data();
  SetAllSlotDefaults(rec);
  Put8(r, o::FiftyAtA39, 50);
  const std::string root = GetString(r, o::RootPath);
  PutString(r, o::ThemePath, ShortCat({root, "themes", "/"}));
  PutString(r, o::DefaultTheme, LowerText(GetString(r, o::DefaultTheme)));
}

void ApplyConfigChangesA44(ConfigRecord5282& rec) {
  for (uint32_t i = 0; i < config_slot::kCount; ++i) Store8(Slot(rec, i), 1);
}

IoStatus UpdateConfigA37(Files& files, Console& out) {
  return UpdateConfigRecord<ConfigRecord5282>(files, out, kProgressA37, InPlace(ApplyConfigChangesA37));
}
IoStatus UpdateConfigA39(Files& files, Console& out) {
  return UpdateConfigRecord<ConfigRecord5282>(files, out, kProgress, InPlace(ApplyConfigChangesA39));
}
IoStatus UpdateConfigA43(Files& files, Console& out) {
  return UpdateConfigRecord<ConfigRecord5282>(files, out, kProgress, InPlace(ApplyConfigChangesA43));
}

ConfigFailure UpdateConfigA44(Files& files) {
  FileHandle file(files, kConfigFileName);
  ConfigFailure failure = RewriteRecord<ConfigRecord5282>(file, false, InPlace(ApplyConfigChangesA44));
  if (!failure.Text.empty()) (void)CloseFile(file);
  return failure;
}

IoStatus UpdateConfigA46(Files& files, Console& out) { return UpdateConfigRecord<ConfigRecord8192>(files, out, kProgress, ConvertConfigA46); }

}  // namespace tarpon
