// The manifest of a rollback journal: a text file of lines, each ending with a line feed.
//
//   tarpon-update journal 3
//   version <data version the step starts from>
//   root <path>                 the installation root the journal was written in
//   undo <n>                    (optional) once committed, the journal is step <n> of the
//                               run's undo data (undo_data.h); without it, it is removed
//   restore <number> <octal mode> <path>
//                               saved file <number> goes back to <path>, with its mode
//   remove <path>               <path> did not exist: whatever is there is removed
//   mkdir <octal mode> <path>   the directory <path> was removed: it is created again
//   moved <from> <to>           the directory <from> was renamed to <to>: it is renamed back
//   committed <to> <crc>        the step completed, leaving data version <to>: nothing is
//                               undone; <crc> is the CRC-64 of every byte before this line,
//                               16 hexadecimal digits
//
// Paths are absolute; bytes outside '!'..'~' and '%' are written as %XX. A last line without
// its line feed was torn by a crash and is ignored. Manifests of format 2 (no undo line, no
// mode in restore lines, a bare "committed") are still read, so that the journal of a run
// stopped under the release before is undone all the same.
#ifndef TARPON_JOURNAL_JOURNAL_MANIFEST_H_
#define TARPON_JOURNAL_JOURNAL_MANIFEST_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarpon {

constexpr const char* kManifestHeader = "tarpon-update journal 3";
constexpr const char* kCommittedMark = "committed";
// The mode of a restore record that names none (format 2): the file keeps the mode it has.
constexpr mode_t kUnknownMode = static_cast<mode_t>(-1);

std::string Escape(std::string_view text);
// False when the text is not a valid escaped string.
bool Unescape(std::string_view text, std::string* out);

enum class UndoKind { Restore, Remove, MakeDir, Moved };

// One undo record of the manifest.
struct UndoRecord {
  UndoKind Kind = UndoKind::Remove;
  std::string First;   // Restore: saved name; Remove/MakeDir: path; Moved: from
  std::string Second;  // Restore: path; Moved: to
  mode_t Mode = 0;     // MakeDir: the directory's; Restore: the saved file's (or kUnknownMode)
};

// The manifest line of a record, without its line feed.
std::string RecordLine(const UndoRecord& r);
// False when the line is not a well-formed record.
bool ParseRecord(std::string_view line, UndoRecord* r);

struct Manifest {
  bool Valid = false;  // the three header lines are complete
  int Format = 0;      // 2 or 3
  std::string From;    // the data version the step started from
  std::string Root;    // the installation root the journal belongs to
  int UndoStep = 0;    // the step of the undo data it becomes; 0: none
  bool Committed = false;
  std::string To;            // committed: the data version the step left
  bool Sealed = false;       // committed with the CRC-64 of everything before the mark
  bool Damaged = false;      // a complete line that is not a record, or a line after the mark
  std::vector<UndoRecord> Records;
};

// Reads the lines that end with a line feed; a torn last line is dropped.
Manifest ParseManifest(const std::string& text);

// The header lines, without the last line feed; undoStep 0 writes no undo line.
std::string ManifestHead(std::string_view version, std::string_view root, int undoStep = 0);
// The committed mark, without its line feed, for a manifest whose bytes so far have the CRC-64
// crc (Crc64Update from kCrc64Initial over all of them).
std::string CommittedLine(std::string_view to, uint64_t crc);

// True for a path that starts with "/" and has no "." or ".." component and no NUL byte.
bool IsPlainAbsolutePath(std::string_view path);
// Why recovery must not act on the record (empty when it may): a path that is not plain and
// absolute, or a saved file that is not a number of the journal's own.
std::string UnsafeRecordReason(const UndoRecord& r);

}  // namespace tarpon

#endif  // TARPON_JOURNAL_JOURNAL_MANIFEST_H_
