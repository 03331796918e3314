/*
 * Builds a complete sample installation on disk, turning the generated items into files record by
 * record. The entry point settles the root directory, refuses a root whose paths are too long or
 * that already holds tarpon.dat, then creates the data directory and writes the data files, with
 * the configuration record last. One Outcome is handed down through all the writers and keeps the
 * first failure as a message. Every file goes through a BlockWriter, which holds its own error
 * until it is closed into that Outcome. Items are rebuilt from options and seed whenever they are
 * needed, so nothing but the current item and one block per open file has to stay in memory.
 */
#include "tools/sample_installation.h"

#include <fcntl.h>

#include <cstring>
#include <vector>

#include "convert/base_layouts.h"
#include "convert/config_layout.h"
#include "convert/events.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/scan_settings.h"
#include "convert/servers.h"
#include "convert/users.h"
#include "files/file_io.h"
#include "platform/platform.h"
#include "theme/theme_layout.h"
#include "tools/sample_records.h"

namespace tarpon::sample {
namespace {

// A block need not end on a record boundary: 1048576 bytes hold 682 user records of 1536 bytes and
// the first 1024 bytes of the next one.
constexpr size_t kBlockSize = size_t{1} << 20;

// Writes one file through a large block buffer. The first failure is kept; later calls then do
// nothing, and Close reports it.
class BlockWriter {
 public:
  // Opens and truncates the file at once, so a file with no records still comes to exist, empty.
  // The platform calls return a negative errno on failure; error_ holds it as a positive number.
  BlockWriter(Platform& platform, const std::string& path) : platform_(platform), path_(path) {
    buffer_.reserve(kBlockSize);
    fd_ = platform_.Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0) error_ = -fd_;
  }
  // Closes a writer that was abandoned, and drops its error. A caller that wants the failure
  // reported must pass the writer to Outcome::Closed first; the second Close here then finds fd_
  // at -1 and does nothing.
  ~BlockWriter() { (void)Close(); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Splits the data wherever the block fills up. With 1048000 bytes buffered, a 1536-byte record
  // puts 576 bytes into this block, which is flushed, and the remaining 960 into the next.
  void Append(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0 && error_ == 0) {
      const size_t room = kBlockSize - buffer_.size();
      const size_t take = count < room ? count : room;
      buffer_.insert(buffer_.end(), bytes, bytes + take);
      bytes += take;
      count -= take;
      // Flushing as soon as the block is full means room is above zero on every pass, so the loop
      // always advances. It also keeps the buffer within the capacity reserved in the constructor.
      if (buffer_.size() == kBlockSize) Flush();
    }
  }
  void Append(const std::string& text) { Append(text.data(), text.size()); }

  // Writes what is buffered and closes the file. 0, or the errno of the first failure.
  [[nodiscard]] int Close() {
    // Flush comes before the platform's Close because it needs the open descriptor. A failing
    // close counts too, but does not replace an earlier write error. Setting fd_ to -1 makes a
    // repeated Close harmless: it just returns the same result again.
    if (fd_ >= 0) {
      Flush();
      const int closed = platform_.Close(fd_);
      if (closed < 0 && error_ == 0) error_ = -closed;
      fd_ = -1;
    }
    return error_;
  }
  const std::string& Path() const { return path_; }

 private:
  void Flush() {
    if (error_ == 0 && !buffer_.empty()) {
      const int64_t written = platform_.Write(fd_, buffer_.data(), buffer_.size());
      if (written < 0) error_ = static_cast<int>(-written);
    }
    // Emptied after a failure as well; the capacity stays, so the next block needs no new
    // allocation.
    buffer_.clear();
  }

  Platform& platform_;
  std::string path_;
  std::vector<uint8_t> buffer_;
  int fd_ = -1;
  int error_ = 0;
};

// The outcome of the writing: the first failure, described.
class Outcome {
 public:
  // An empty message_ means success, so every failure recorded here must have a non-empty text.
  // The object refers to the Files it was given, which must outlive it.
  explicit Outcome(Files& files) : files_(files) {}
  Platform& System() const { return files_.System(); }
  bool Ok() const { return message_.empty(); }
  const std::string& Message() const { return message_; }
  // Closes the writer even when an earlier failure is already recorded; only the message is then
  // left as it was.
  void Closed(BlockWriter& writer) {
    const int error = writer.Close();
    if (error != 0 && Ok()) message_ = "cannot write " + writer.Path() + ": " + std::strerror(error);
  }
  // Tries to create the directory even after an earlier failure, since the call stands before the
  // Ok test; that test only protects the first message.
  void Directory(const std::string& path) {
    if (!MakeDirPath(files_, path).ok() && Ok()) message_ = "cannot create the directory " + path;
  }

 private:
  Files& files_;
  std::string message_;
};

// Appends one zeroed record of size bytes, filled by build.
template <typename Build>
void AppendRecord(BlockWriter& out, std::vector<uint8_t>& record, size_t size, Build build) {
  // Clearing the whole record each time gives fields that build leaves alone the value zero, and
  // stops bytes of the previous record from carrying over. The caller's vector is reused so that
  // large files do not allocate once per record.
  record.assign(size, 0);
  build(record.data());
  out.Append(record.data(), record.size());
}

// A record file of count records of size bytes, record i built by build(i, record).
template <typename Build>
void WriteRecordFile(const std::string& path, uint32_t count, size_t size, Build build,
                     Outcome& outcome) {
  // A count of 0 still produces an empty file. If the writer fails midway, the remaining records
  // are built but Append ignores them, and the error reaches outcome when the writer is closed.
  BlockWriter out(outcome.System(), path);
  std::vector<uint8_t> record;
  for (uint32_t i = 0; i < count; ++i) {
    AppendRecord(out, record, size, [&](uint8_t* r) { build(i, r); });
  }
  outcome.Closed(out);
}

// A list file of count records of size bytes, one for each item: item i is made by make(i),
// its record built by build(i, item, record), and then the files of its own written by
// writeOwn(i, item). No item is made after a failure.
template <typename Make, typename Build, typename WriteOwn>
void WriteListFile(const std::string& path, uint32_t count, size_t size, Make make, Build build,
                   WriteOwn writeOwn, Outcome& outcome) {
  // The list file stays open while writeOwn opens and closes the files of each item, so two
  // descriptors are in use at a time. The loop is stopped by failures that writeOwn has recorded
  // in outcome.
  BlockWriter list(outcome.System(), path);
  std::vector<uint8_t> record;
  for (uint32_t i = 0; i < count && outcome.Ok(); ++i) {
    // Made once and handed to both callbacks, so the names and paths in the record are the ones
    // the item's files are written under.
    const auto item = make(i);
    AppendRecord(list, record, size, [&](uint8_t* r) { build(i, item, r); });
    writeOwn(i, item);
  }
  // Passes on the list file's own error, which the writer has held until now. If a file of some
  // item failed before, that message is kept instead.
  outcome.Closed(list);
}

void WriteConfig(const SampleOptions& options, const SamplePaths& paths, Outcome& outcome) {
  BlockWriter out(outcome.System(), paths.Root + "tarpon.dat");
  std::vector<uint8_t> record;
  // The configuration names theme 0 as the default, by the same FileName that its record in
  // theme.dat carries. Without themes the name is empty, and MakeTheme is not asked for an item
  // that does not exist.
  const std::string defaultTheme = options.Themes > 0 ? MakeTheme(options, paths, 0).FileName : "";
  AppendRecord(out, record, config_5282::kSize,
               [&](uint8_t* r) { BuildConfigRecord(options, paths, defaultTheme, r); });
  outcome.Closed(out);
}

void WriteUsers(const SampleOptions& options, const SamplePaths& paths, Outcome& outcome) {
  WriteRecordFile(
      paths.Data + "users.dat", options.Users, legacy_user::kSize,
      [&](uint32_t i, uint8_t* r) { BuildUserRecord(options, i, r); }, outcome);
}

// The old scan file of message base index: records for the first ScanRecords users.
void WriteMessageScan(const SampleOptions& options, uint32_t index, const SampleMessageBase& base,
                      Outcome& outcome) {
  // ScanRecords may be smaller than the number of users, and the file then ends early: with 12
  // users and 9 records, users 10 to 12 have no entry.
  WriteRecordFile(
      base.Path + base.FileName + ".scn", base.ScanRecords, message_scan_old::kSize,
      [&](uint32_t user, uint8_t* r) { BuildMessageScanRecord(MessageScanOf(options, index, user), r); }, outcome);
}

void WriteLastReads(const SampleMessageBase& base, Outcome& outcome) {
  WriteRecordFile(
      base.Path + base.FileName + ".jlr", static_cast<uint32_t>(base.LastReads.size()), last_read_entry::kSize,
      [&](uint32_t i, uint8_t* r) { BuildLastReadRecord(base.LastReads[i], r); }, outcome);
}

void WriteMessageBases(const SampleOptions& options, const SamplePaths& paths, Outcome& outcome) {
  WriteListFile(
      paths.Data + "mbases.dat", options.MessageBases, legacy_message_area::kSize,
      [&](uint32_t i) { return MakeMessageBase(options, paths, i); },
      [&](uint32_t i, const SampleMessageBase& base, uint8_t* r) { BuildMessageBaseRecord(options, i, base, r); },
      [&](uint32_t i, const SampleMessageBase& base) {
        // The directory has to come first: opening with O_CREAT creates a file but not the
        // directories above it. The last-read file is written for every base, even with no
        // entries, while the scan file depends on HasScanFile.
        outcome.Directory(base.Path);
        WriteLastReads(base, outcome);
        if (base.HasScanFile) WriteMessageScan(options, i, base, outcome);
      },
      outcome);
}

void WriteFileList(const SampleOptions& options, const SamplePaths& paths, uint32_t index,
                   const SampleFileArea& area, Outcome& outcome) {
  // These files lie directly in the data directory, which was created before any data was written,
  // so no directory is made for the area.
  WriteRecordFile(
      paths.Data + area.FileName + ".dir", options.FilesPerArea, file_list_entry::kSize,
      [&](uint32_t file, uint8_t* r) { BuildFileListRecord(FileNameOf(options, index, file), r); }, outcome);
}

// The old scan file of file area index: records for the first ScanRecords users.
void WriteFileScan(const SampleOptions& options, const SamplePaths& paths, uint32_t index,
                   const SampleFileArea& area, Outcome& outcome) {
  WriteRecordFile(
      paths.Data + area.FileName + ".scn", area.ScanRecords, file_scan_old::kSize,
      [&](uint32_t user, uint8_t* r) { BuildFileScanRecord(FileScanOf(options, index, user), r); }, outcome);
}

void WriteFileAreas(const SampleOptions& options, const SamplePaths& paths, Outcome& outcome) {
  WriteListFile(
      paths.Data + "fbases.dat", options.FileAreas, legacy_file_area::kSize,
      [&](uint32_t i) { return MakeFileArea(options, i); },
      [&](uint32_t i, const SampleFileArea& area, uint8_t* r) { BuildFileAreaRecord(options, i, area, r); },
      [&](uint32_t i, const SampleFileArea& area) {
        WriteFileList(options, paths, i, area, outcome);
        if (area.HasScanFile) WriteFileScan(options, paths, i, area, outcome);
      },
      outcome);
}

void WriteGroups(const std::string& path, const std::vector<SampleGroup>& groups, Outcome& outcome) {
  WriteRecordFile(
      path, static_cast<uint32_t>(groups.size()), group_entry_a10::kSize,
      [&](uint32_t i, uint8_t* r) { BuildGroupRecord(groups[i], r); }, outcome);
}

void WriteTextFile(const std::string& path, const std::string& text, Outcome& outcome) {
  BlockWriter out(outcome.System(), path);
  out.Append(text);
  outcome.Closed(out);
}

void WriteThemeFiles(const std::string& dir, const std::vector<SampleThemeFile>& files,
                     Outcome& outcome) {
  // Done outside the loop so that a theme with no files of this sort still gets the directory its
  // record names.
  outcome.Directory(dir);
  for (const SampleThemeFile& f : files) WriteTextFile(dir + f.Name, f.Content, outcome);
}

void WriteThemes(const SampleOptions& options, const SamplePaths& paths, Outcome& outcome) {
  WriteListFile(
      paths.Data + "theme.dat", options.Themes, theme_entry_768::kSize,
      [&](uint32_t i) { return MakeTheme(options, paths, i); },
      [&](uint32_t i, const SampleTheme& theme, uint8_t* r) { BuildThemeRecord(options, i, theme, r); },
      [&](uint32_t i, const SampleTheme& theme) {
        WriteThemeFiles(theme.TextPath, theme.TextFiles, outcome);
        WriteThemeFiles(theme.MenuPath, theme.MenuFiles, outcome);
        // A theme that shares its scripts directory writes no scripts, because they belong to the
        // theme that owns the directory and were written with that one.
        if (!theme.SharesScripts) WriteThemeFiles(theme.ScriptPath, theme.ScriptFiles, outcome);
        // Belongs to the installation rather than to a theme, so it is written once, with theme 0.
        // It follows the scripts because writing those creates the directory it goes into.
        if (i == 0) WriteTextFile(theme.ScriptPath + kSiblingFileName, SiblingFileContent(), outcome);
        WriteTextFile(paths.Data + theme.FileName + ".txt", theme.PromptFile, outcome);
      },
      outcome);
}

// Needs the data directory to exist. The steps do not test outcome between them: after a failure
// the list writers make no further items, other files are still attempted, and the message remains
// that of the first failure.
void WriteData(const SampleOptions& options, const SamplePaths& paths, Outcome& outcome) {
  WriteUsers(options, paths, outcome);
  WriteMessageBases(options, paths, outcome);
  WriteFileAreas(options, paths, outcome);
  WriteRecordFile(
      paths.Data + "event.dat", SampleEventCount(), legacy_event_entry::kSize,
      [&](uint32_t i, uint8_t* r) { BuildEventRecord(options, i, r); }, outcome);
  WriteRecordFile(
      paths.Data + "servers.dat", SampleServerCount(), legacy_server_entry::kSize,
      [&](uint32_t i, uint8_t* r) { BuildServerRecord(options, i, r); }, outcome);
  WriteGroups(paths.Data + kGroupFileG, MessageGroups(options), outcome);
  WriteGroups(paths.Data + kGroupFileF, FileGroups(options), outcome);
  WriteThemes(options, paths, outcome);
  // Built once and written twice, so that prompts.dat and default.bak have identical content.
  const std::string prompts = DefaultPromptFile();
  WriteTextFile(paths.Data + "prompts.dat", prompts, outcome);
  WriteTextFile(paths.Data + "default.bak", prompts, outcome);
}

// Works out how long the root may be. The part of the longest path after the root does not depend
// on the root, so the room is 80 less that part. If it has 20 characters, the root may have 60
// including its final "/", and the message therefore offers 59 for the directory as the user would
// type it.
std::string RefusalForLength(const SamplePaths& paths, size_t longest) {
  const size_t room = kPathFieldCapacity - (longest - paths.Root.size());
  return "the directory " + paths.Root + " is too long: the data path " + paths.Data +
         " and the other paths of the installation (up to " + IntToText(static_cast<int64_t>(longest)) +
         " characters here) must fit in " + IntToText(kPathFieldCapacity) +
         " characters; choose a directory whose absolute path has at most " +
         IntToText(static_cast<int64_t>(room) - 1) + " characters";
}

}  // namespace

// With the current directory /home/u, "demo//x/" becomes "/home/u/demo/x/", and an empty dir gives
// "/home/u/". Components such as ".." are kept as written. If the current directory cannot be
// found, the root stays relative and starts with "./".
std::string RootForDirectory(Platform& platform, const std::string& dir) {
  std::string absolute = dir;
  if (dir.empty() || dir[0] != '/') {
    std::string cwd;
    if (platform.RealPath(".", &cwd) < 0) cwd = ".";
    absolute = cwd + "/" + dir;
  }
  std::string root;
  for (char c : absolute) {
    // Drops a separator that follows another one. This also covers a current directory of "/",
    // where joining gives "//demo" and the result is "/demo/".
    if (c == '/' && !root.empty() && root.back() == '/') continue;
    root += c;
  }
  if (root.empty() || root.back() != '/') root += '/';
  return root;
}

// Measures the paths by building the same bases and themes that are written later; both passes
// agree because an item depends only on options, paths and index. The added 10 is the length of
// "semaphore/", so a longer directory name in BuildConfigRecord must be reflected here, or an
// overlong path would pass the check.
size_t LongestStoredPath(const SampleOptions& options, const SamplePaths& paths) {
  // The configuration record's own paths: the longest is the root + "semaphore/".
  size_t longest = paths.Root.size() + 10;
  if (paths.Data.size() > longest) longest = paths.Data.size();
  for (uint32_t i = 0; i < options.MessageBases; ++i) {
    const size_t n = MakeMessageBase(options, paths, i).Path.size();
    if (n > longest) longest = n;
  }
  for (uint32_t i = 0; i < options.Themes; ++i) {
    const SampleTheme t = MakeTheme(options, paths, i);
    for (const std::string* p : {&t.TextPath, &t.MenuPath, &t.ScriptPath}) {
      if (p->size() > longest) longest = p->size();
    }
  }
  return longest;
}

SampleResult WriteSampleInstallation(Platform& platform, const std::string& dir, const SampleOptions& options) {
  SampleResult result;
  result.Paths = PathsForRoot(RootForDirectory(platform, dir));
  const SamplePaths& paths = result.Paths;
  const size_t longest = LongestStoredPath(options, paths);
  // A path of exactly 80 characters still fits. The test comes before anything is created, so a
  // refusal leaves the disk untouched.
  if (longest > kPathFieldCapacity) {
    result.Status = SampleStatus::kUnusableDir;
    result.Message = RefusalForLength(paths, longest);
    return result;
  }
  Files files(platform);
  // Only tarpon.dat counts as a sign of an installation. A directory left by a failed attempt
  // lacks it and is accepted again, and its files are truncated and rewritten.
  if (PathExists(files, paths.Root + "tarpon.dat")) {
    result.Status = SampleStatus::kUnusableDir;
    result.Message = paths.Root + " already holds an installation (tarpon.dat); choose an empty directory";
    return result;
  }
  Outcome outcome(files);
  // The data directory lies below the root, so once it exists the root does too, and tarpon.dat
  // can be created there later.
  outcome.Directory(paths.Data);
  if (outcome.Ok()) WriteData(options, paths, outcome);
  // tarpon.dat last: a directory without it is recognisably incomplete.
  if (outcome.Ok()) WriteConfig(options, paths, outcome);
  // Status starts as kWritten and changes only here or in the refusals above. Files written before
  // the failure are left in place.
  if (!outcome.Ok()) {
    result.Status = SampleStatus::kWriteFailed;
    result.Message = outcome.Message();
  }
  return result;
}

}  // namespace tarpon::sample
