// The content of a sample installation: what every file of a "1.10 A11" installation holds,
// as plain values computed from the options and the seed. Every item is built on its own from
// its own random stream, so the writer can stream a large installation item by item and tests
// can rebuild any single item to check what the upgrade made of it.
#ifndef TARPON_TOOLS_SAMPLE_CONTENT_H_
#define TARPON_TOOLS_SAMPLE_CONTENT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/strings.h"

namespace tarpon::sample {

constexpr const char* kSampleVersion = "1.10 A11";

struct SampleOptions {
  uint64_t Seed = 1;
  uint32_t Users = 12;
  uint32_t MessageBases = 3;
  uint32_t FileAreas = 3;
  uint32_t FilesPerArea = 5;
  uint32_t Themes = 2;
  // The second theme uses the first theme's scripts directory, as installations that share a
  // directory between themes do; the migration then reports that directory once as "Unable to
  // remove". Off: every theme has old directories of its own.
  bool SharedThemeDirs = false;
};

// Upper limits of the options (they keep every generated name within its field).
constexpr uint32_t kMaxUsers = 1000000;
constexpr uint32_t kMaxBases = 9999;
constexpr uint32_t kMaxFilesPerArea = 100000;
constexpr uint32_t kMaxThemes = 99;

// The installation's directories: Root and Data end with "/".
struct SamplePaths {
  std::string Root;
  std::string Data;
};
SamplePaths PathsForRoot(const std::string& root);

// A calendar date and its MM/DD/YY text. Valid is false for a text that names no date (such
// as an empty text of a user who never called).
struct SampleDate {
  DateTime Date;
  std::string Text;
  bool Valid = false;
};

struct SampleUser {
  uint32_t PermIndex = 0;
  std::string Handle;    // the user name
  std::string RealName;
  std::string Password;  // mixed case, as the user typed it
  std::string City;
  std::string Phone;
  std::string Email;
  SampleDate BirthDate;  // the first date text
  SampleDate LastCall;   // the second date text
  DateTime FirstOn;      // the two packed date-times, before packing (seconds even)
  DateTime LastOn;
  uint16_t Security = 0;
};
// User record number + 1 (index 0 is the first record of users.dat).
SampleUser MakeUser(const SampleOptions& options, uint32_t index);

struct SampleLastRead {
  uint32_t UserCrc = 0;
  int32_t UserNumber = 0;  // 1-based user record number; some name no existing record
  uint32_t LastRead = 0;
  uint32_t HighRead = 0;
};

struct SampleMessageBase {
  std::string Name;
  std::string ShortName;
  std::string FileName;  // base name of the base's files
  std::string Path;      // Root + "msgs/" + FileName + "/"
  uint8_t ScanDefault1 = 0;
  uint8_t ScanDefault2 = 0;
  uint16_t Count = 0;
  DateTime Created;
  std::string ReadAcs;
  std::string WriteAcs;
  bool HasScanFile = false;
  uint32_t ScanRecords = 0;  // records of the old .scn (may be fewer than the users)
  std::vector<SampleLastRead> LastReads;
};
SampleMessageBase MakeMessageBase(const SampleOptions& options, const SamplePaths& paths,
                                  uint32_t index);

// The old per-user scan values of message base `base` for user record index `user` (0-based).
struct SampleMessageScan {
  uint8_t ScanMode1 = 0;
  uint8_t ScanMode2 = 0;
};
SampleMessageScan MessageScanOf(const SampleOptions& options, uint32_t base, uint32_t user);

struct SampleFileArea {
  std::string Name;
  std::string FileName;  // base name of the .dir/.scn files in the data directory
  uint8_t ScanDefault = 0;
  DateTime Created;
  bool HasScanFile = false;
  uint32_t ScanRecords = 0;
};
SampleFileArea MakeFileArea(const SampleOptions& options, uint32_t index);

struct SampleFileScan {
  uint8_t ScanMode = 0;
  uint32_t ScanDate = 0;  // packed DOS date-time
};
SampleFileScan FileScanOf(const SampleOptions& options, uint32_t area, uint32_t user);

// The name of file `file` of area `area`, in the letter case it was uploaded with.
std::string FileNameOf(const SampleOptions& options, uint32_t area, uint32_t file);

struct SampleThemeFile {
  std::string Name;
  std::string Content;
};

struct SampleTheme {
  std::string FileName;  // short name, mixed case; base name of DataPath + FileName + ".txt"
  std::string Desc;
  std::string TextPath;  // the old directories, each ending with "/"
  std::string MenuPath;
  std::string ScriptPath;
  bool SharesScripts = false;  // ScriptPath is another theme's directory
  uint32_t Flags = 0;
  std::vector<SampleThemeFile> TextFiles;
  std::vector<SampleThemeFile> MenuFiles;
  std::vector<SampleThemeFile> ScriptFiles;  // of the theme that owns the directory
  std::string PromptFile;                    // the theme's complete old prompt file
  // The prompts in which the theme differs from the default set, by number: the theme's line,
  // or an empty text where the theme has no line for a number the default set has.
  std::map<int, std::string> Differences;
};
SampleTheme MakeTheme(const SampleOptions& options, const SamplePaths& paths, uint32_t index);

// The lowest-numbered theme that owns a scripts directory holds this file too: it belongs to
// the installation's root, not to the theme.
constexpr const char* kSiblingFileName = "QEDT.INI";
std::string SiblingFileContent();

constexpr int kPromptNumbers = 555;
// Line n (0..554) of the default prompt set, and the whole prompts.dat with its comment lines.
std::string DefaultPromptLine(int number);
std::string DefaultPromptFile();

struct SampleGroup {
  std::string Name;
  std::string Acs;
  uint8_t Flag = 0;
};
std::vector<SampleGroup> MessageGroups(const SampleOptions& options);
std::vector<SampleGroup> FileGroups(const SampleOptions& options);

}  // namespace tarpon::sample

#endif  // TARPON_TOOLS_SAMPLE_CONTENT_H_
