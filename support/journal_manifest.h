// The manifest of a rollback journal: a text file of lines, each ending with a line feed.
//
//   tarpon-update journal 2
//   version <data version the step starts from>
//   root <path>                 the installation root the journal was written in
//   restore <number> <path>     saved file <number> goes back to <path>
//   remove <path>               <path> did not exist: whatever is there is removed
//   mkdir <octal mode> <path>   the directory <path> was removed: it is created again
//   moved <from> <to>           the directory <from> was renamed to <to>: it is renamed back
//   committed                   the step completed: nothing is undone
//
// Paths are absolute; bytes outside '!'..'~' and '%' are written as %XX. A last line without
// its line feed was torn by a crash and is ignored.
#ifndef TARPON_SUPPORT_JOURNAL_MANIFEST_H_
#define TARPON_SUPPORT_JOURNAL_MANIFEST_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarpon {

constexpr const char* kManifestHeader = "tarpon-update journal 2";
constexpr const char* kCommittedMark = "committed";

std::string Escape(std::string_view text);
// False when the text is not a valid escaped string.
bool Unescape(std::string_view text, std::string* out);

enum class UndoKind { Restore, Remove, MakeDir, Moved };

// One undo record of the manifest.
struct UndoRecord {
  UndoKind Kind = UndoKind::Remove;
  std::string First;   // Restore: saved name; Remove/MakeDir: path; Moved: from
  std::string Second;  // Restore: path; Moved: to
  mode_t Mode = 0;
};

// The manifest line of a record, without its line feed.
std::string RecordLine(const UndoRecord& r);
// False when the line is not a well-formed record.
bool ParseRecord(std::string_view line, UndoRecord* r);

struct Manifest {
  bool Valid = false;  // the three header lines are complete
  std::string Root;    // the installation root the journal belongs to
  bool Committed = false;
  bool Damaged = false;  // a complete line that is not a record
  std::vector<UndoRecord> Records;
};

// Reads the lines that end with a line feed; a torn last line is dropped.
Manifest ParseManifest(const std::string& text);

// The three header lines, without the last line feed.
std::string ManifestHead(std::string_view version, std::string_view root);

// True for a path that starts with "/" and has no "." or ".." component and no NUL byte.
bool IsPlainAbsolutePath(std::string_view path);
// Why recovery must not act on the record (empty when it may): a path that is not plain and
// absolute, or a saved file that is not a number of the journal's own.
std::string UnsafeRecordReason(const UndoRecord& r);

}  // namespace tarpon

#endif  // TARPON_SUPPORT_JOURNAL_MANIFEST_H_
