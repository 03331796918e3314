// The verifier: every data file of an installation read against its layout at the stored data
// version, and against the files it must agree with. At 1.12 A47 it proves what a run left; at
// an earlier version it finds damage before a run converts it into the new layouts.
//
// Each file is read once, whole records at a time, through TFileBuffer; layouts come from the
// declarations the conversions use. Problems go to the check's list with a kind per family:
//
//   records   a record file whose size is no whole number of records of its layout, or missing
//   config    tarpon.dat of the wrong size for its version
//   index     a file list index (.dfx) that does not match its file list (.dir)
//   scan      a scan file (.scn) whose records are not those of the users of users.dat
//   password  a user's password block of an unknown scheme, a key without iterations, or a
//             plain-text password left after the password upgrade
//   theme     a theme directory without a theme.ini of the writer's form, or its prompt file
//   shared    two bases naming one scan or last-read file
//   path      a base record whose path holds a NUL byte, a theme directory that leads out of
//             the installation
//
// Never writes.
#ifndef TARPON_PREFLIGHT_VERIFY_H_
#define TARPON_PREFLIGHT_VERIFY_H_

#include <cstdint>
#include <functional>
#include <string>

#include "preflight/check_context.h"

namespace tarpon {

// The position of version on the upgrade chain: 0 for the first step's version, one more for
// each step after it, the number of steps for the latest version; versions that start the same
// step share it. -1 for a version on no step.
int ChainPosition(const std::string& version);

// True when version (on the chain) is since or a later one: the files are then in the layouts
// the steps up to since wrote.
bool AtOrAfter(const std::string& version, const char* since);

// The record size of the data directory's file name at version: the size of the layout the
// last step up to version wrote it in; 0 when the file is gone by then or is no record file.
uint32_t RecordSizeAt(const std::string& name, const std::string& version);

// Verifies the installation at its stored version, adding its problems and notes to the
// context, and fills counts. A version on no step is not verified (counts.Done stays false).
void VerifyInstallation(CheckContext& context, const std::string& version, VerifiedCounts& counts);

// The size of the record file as found on disk: counted in counts when it is there, a problem
// of kind "records" when it holds bytes after its last whole record (unless a problem names the
// file already), and when it is missing while required. True when the file is there to read.
bool VerifyRecordSize(CheckContext& context, VerifiedCounts& counts, const std::string& path, uint32_t recordSize,
                      bool required);

// Calls visit for the whole records of the file, in order, a block of count records at a time
// with the 0-based index of its first. The file is read with TFileBuffer, opened read-only and
// only when it can be read, so no open is retried. False when it could not be read to its end.
bool ReadRecordBlocks(Files& files, const std::string& path, uint32_t recordSize,
                      const std::function<void(const uint8_t* records, int64_t count, int64_t first)>& visit);

// The problems of one file, at most kProblemLinesPerFile of them; the rest are counted and
// reported in one line when the file is done.
class FileProblems {
 public:
  static constexpr int kProblemLinesPerFile = 3;
  FileProblems(CheckContext& context, const char* kind, const std::string& path)
      : context_(context), kind_(kind), path_(path) {}
  ~FileProblems();
  FileProblems(const FileProblems&) = delete;
  FileProblems& operator=(const FileProblems&) = delete;
  void Add(const std::string& text);
  int64_t Count() const { return count_; }

 private:
  CheckContext& context_;
  const char* kind_;
  std::string path_;
  int64_t count_ = 0;
};

// The record files of the data directory and of every base (verify_records.cpp): users.dat with
// its password blocks, the base lists, each base's last-read, scan, file list and index files,
// events, servers and the group files.
void VerifyRecordFiles(CheckContext& context, const std::string& version, VerifiedCounts& counts);

// The themes of the installation at version (verify_themes.cpp): theme.dat before 1.12 A44,
// the theme directories of the themes tree from then on.
void VerifyThemes(CheckContext& context, const std::string& version, VerifiedCounts& counts);

}  // namespace tarpon

#endif  // TARPON_PREFLIGHT_VERIFY_H_
