// A small complete installation at data version "1.10 A11" in a temporary directory, written
// through the program's layout declarations, and the helpers the check tests plant problems with.
#ifndef TARPON_TESTS_CHECK_INSTALLATION_FIXTURE_H_
#define TARPON_TESTS_CHECK_INSTALLATION_FIXTURE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "preflight/preflight.h"
#include "convert/base_layouts.h"
#include "convert/events.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/scan_settings.h"
#include "convert/servers.h"
#include "convert/users.h"
#include "support/record.h"
#include "tests/testing/fixtures.h"
#include "theme/theme_layout.h"

namespace tarpon::testing {

inline void EraseFileForTest(const std::string& path) { std::filesystem::remove(path); }
inline void RemoveTreeForTest(const std::string& path) { std::filesystem::remove_all(path); }

// Records of one file, each built zero-filled and then edited.
class RecordWriter {
 public:
  explicit RecordWriter(uint32_t size) : size_(size) {}
  uint8_t* Add() {
    bytes_.resize(bytes_.size() + size_, 0);
    return bytes_.data() + bytes_.size() - size_;
  }
  uint8_t* At(size_t i) { return bytes_.data() + i * size_; }
  std::string Bytes() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  uint32_t size_;
  std::vector<uint8_t> bytes_;
};

struct FixtureTheme {
  std::string Name;
  std::string Dir;  // below the root; text/, menus/ and scripts/ are made in it
};

class CheckInstallationFixture {
 public:
  static constexpr int kUsers = 3;
  static constexpr int kFilesPerArea = 4;
  // What Check() gives as the measured cost of one password key derivation: 1 ms.
  static constexpr int64_t kDerivationNanoseconds = 1'000'000;

  CheckInstallationFixture() : install_("1.10 A11") {
    install_.WriteConfig(5282);
    WriteUsers();
    WriteMessageBases({"general", "local"});
    WriteFileAreas({"uploads", "games"});
    WriteRecords("event.dat", legacy_event_entry::kSize, 2);
    WriteRecords("servers.dat", legacy_server_entry::kSize, 2);
    WriteRecords(kGroupFileG, group_entry_a10::kSize, 2);
    WriteRecords(kGroupFileF, group_entry_a10::kSize, 2);
    WritePrompts();
    WriteThemes({{"Default", "oldthemes/default/"}, {"Blue", "oldthemes/blue/"}});
    WriteFileBytes(install_.DataFile("default.bak"), "old default prompts\n");
  }

  const std::string& Root() const { return install_.Root(); }
  std::string DataFile(const std::string& name) const { return install_.DataFile(name); }

  // The message bases: FileName and Path (below the root) of each, with .jlr and old .scn.
  void WriteMessageBases(const std::vector<std::string>& names, const std::string& dir = "msgs/") {
    RecordWriter bases(legacy_message_area::kSize);
    MakeDirs(Root() + dir);
    for (const std::string& name : names) {
      uint8_t* r = bases.Add();
      PutString(r, legacy_message_area::FileName, name);
      PutString(r, legacy_message_area::Path, Root() + dir);
      RecordWriter lastRead(last_read_entry::kSize);
      for (int u = 1; u <= kUsers; ++u) PutI32(lastRead.Add(), last_read_entry::UserID, u);
      WriteFileBytes(Root() + dir + name + ".jlr", lastRead.Bytes());
      WriteFileBytes(Root() + dir + name + ".scn", std::string(kUsers * message_scan_old::kSize, '\1'));
    }
    WriteFileBytes(DataFile("mbases.dat"), bases.Bytes());
  }

  void WriteFileAreas(const std::vector<std::string>& names) {
    RecordWriter areas(legacy_file_area::kSize);
    for (const std::string& name : names) {
      PutString(areas.Add(), legacy_file_area::FileName, name);
      RecordWriter list(file_list_entry::kSize);
      for (int f = 0; f < kFilesPerArea; ++f) {
        PutString(list.Add(), file_list_entry::EntryName, name + "_" + std::to_string(f) + ".zip");
      }
      WriteFileBytes(DataFile(name + ".dir"), list.Bytes());
      WriteFileBytes(DataFile(name + ".scn"), std::string(kUsers * file_scan_old::kSize, '\0'));
    }
    WriteFileBytes(DataFile("fbases.dat"), areas.Bytes());
  }

  // theme.dat in the 768-byte layout, each theme with its three directories and prompt file.
  void WriteThemes(const std::vector<FixtureTheme>& themes) {
    RecordWriter records(theme_entry_768::kSize);
    for (const FixtureTheme& theme : themes) {
      uint8_t* r = records.Add();
      PutString(r, theme_entry_768::FileName, theme.Name);
      PutString(r, theme_entry_768::TextPath, Root() + theme.Dir + "text/");
      PutString(r, theme_entry_768::MenuPath, Root() + theme.Dir + "menus/");
      PutString(r, theme_entry_768::ScriptPath, Root() + theme.Dir + "scripts/");
      for (const char* sub : {"text/", "menus/", "scripts/"}) {
        MakeDirs(Root() + theme.Dir + sub);
        WriteFileBytes(Root() + theme.Dir + sub + "file_" + theme.Name, std::string(100, 'x'));
      }
      WriteFileBytes(DataFile(theme.Name + ".txt"), "000 Welcome\n001 Press a key (" + theme.Name + ")\n");
    }
    WriteFileBytes(DataFile("theme.dat"), records.Bytes());
  }

  void WriteRecords(const std::string& name, uint32_t size, int count) {
    RecordWriter records(size);
    for (int i = 0; i < count; ++i) records.Add()[1] = static_cast<uint8_t>(i + 1);
    WriteFileBytes(DataFile(name), records.Bytes());
  }

  // Stamps another version over files that keep their 1.10 A11 layouts: from then on Check()
  // looks at the plans of the steps only, since the verifier would rightly find every file
  // in the wrong layout for that version.
  void SetVersion(const std::string& version) {
    relabelled_ = version != "1.10 A11";
    std::string config = ReadFileBytes(Root() + kConfigFileName);
    config[0] = static_cast<char>(version.size());
    config.replace(1, version.size(), version);
    WriteFileBytes(Root() + kConfigFileName, config);
  }

  // Edits the bytes of tarpon.dat in place.
  template <typename Edit>
  void EditConfig(Edit edit) {
    std::string config = ReadFileBytes(Root() + kConfigFileName);
    edit(reinterpret_cast<uint8_t*>(config.data()));
    WriteFileBytes(Root() + kConfigFileName, config);
  }

  void Append(const std::string& path, size_t bytes) {
    WriteFileBytes(path, ReadFileBytes(path) + std::string(bytes, '\x5a'));
  }

  CheckReport Check(int64_t freeBytes = int64_t{1} << 40) const { return Check(Posix(), freeBytes); }
  // The same with every call through platform.
  CheckReport Check(Platform& platform, int64_t freeBytes = int64_t{1} << 40) const {
    CheckOptions options;
    options.Directory = Root();
    options.FreeBytes = [freeBytes](const std::string&) { return freeBytes; };
    options.DerivationNanoseconds = [] { return kDerivationNanoseconds; };
    options.Verify = !relabelled_;
    return CheckInstallation(platform, options);
  }

 private:
  void WriteUsers() {
    RecordWriter users(legacy_user::kSize);
    for (int u = 1; u <= kUsers; ++u) {
      uint8_t* r = users.Add();
      Put32(r, legacy_user::PermIndex, static_cast<uint32_t>(1000 + u));
      PutString(r, legacy_user::Password, "Secret" + std::to_string(u));
    }
    WriteFileBytes(DataFile("users.dat"), users.Bytes());
  }

  void WritePrompts() { WriteFileBytes(DataFile("prompts.dat"), "; default prompts\n000 Welcome\n001 Press a key\n"); }

  TempInstallation install_;
  bool relabelled_ = false;
};

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_CHECK_INSTALLATION_FIXTURE_H_
