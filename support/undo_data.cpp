/*
 * Turns the committed journals of an update run into undo data and reads that data back with
 * checks. NextStep holds the versions of the coming step, Take moves its journal into a numbered
 * directory and rewrites the run file, and Finish writes that file a last time with the closing
 * line. The changed paths gather in one set over the whole run, and their states are read afresh
 * at each write. FormatUndoRun and ParseUndoRun share one line format, so a change to either needs
 * the same change in the other.
 */
#include "support/undo_data.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/journal_io.h"
#include "support/journal_manifest.h"
#include "support/journal_recovery.h"
#include "support/journal_undo.h"
#include "support/own_files.h"
#include "support/paths.h"

namespace tarpon {

using journal_io::CopyWhole;
using journal_io::ReadWhole;
using journal_io::RemoveTree;
using journal_io::SyncDir;
using journal_io::WriteText;

namespace {

constexpr const char* kUndoHeader = "tarpon-update undo 1";
constexpr const char* kRunName = "run";

// Splits at single spaces, so an empty field still counts: "a  b" gives "a", "" and "b", and an
// empty line gives one empty word. The parsers rely on exact word counts, so an escaped text must
// hold no space. The views point into the caller's text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (size_t start = 0; start <= line.size();) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool Number(std::string_view text, int64_t* value) {
  // 20 characters hold a sign and the 19 digits of the longest int64_t.
  if (text.empty() || text.size() > 20) return false;
  const std::string s(text);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it, so an older error would look like a
  // failed conversion.
  errno = 0;
  *value = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

std::string PathLine(const PathState& f) {
  return std::string("file ") + f.Kind + " " + std::to_string(f.Size) + " " + std::to_string(f.ModifiedSeconds) +
         " " + std::to_string(f.ModifiedNanoseconds) + " " + std::to_string(f.Inode) + " " + Escape(f.Path);
}

bool ParsePathLine(const std::vector<std::string_view>& w, PathState* f) {
  int64_t size, seconds, nanoseconds, inode;
  // The word count is tested first because the tests after it index w[1] to w[6].
  if (w.size() != 7 || w[1].size() != 1 || std::string_view("fdo-").find(w[1][0]) == std::string_view::npos ||
      !Number(w[2], &size) || !Number(w[3], &seconds) || !Number(w[4], &nanoseconds) || !Number(w[5], &inode) ||
      !Unescape(w[6], &f->Path)) {
    return false;
  }
  f->Kind = w[1][0];
  f->Size = size;
  f->ModifiedSeconds = seconds;
  f->ModifiedNanoseconds = nanoseconds;
  f->Inode = static_cast<uint64_t>(inode);
  return true;
}

// The paths a record says the step changed.
void ChangedPaths(const UndoRecord& r, std::set<std::string>* paths) {
  switch (r.Kind) {
    case UndoKind::Restore: paths->insert(r.Second); break;
    case UndoKind::Remove:
    case UndoKind::MakeDir: paths->insert(r.First); break;
    // A move alters two places, the name that went and the name that came, so both need a state.
    case UndoKind::Moved:
      paths->insert(r.First);
      paths->insert(r.Second);
      break;
  }
}

// Writes text to path through a temporary name, synced, then renamed into place.
int ReplaceFile(Platform& p, const std::string& path, const std::string& text) {
  const std::string temp = path + ".new";
  int fd = p.Open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return fd;
  int r = WriteText(p, fd, text);
  // Synced before the rename: otherwise a crash could leave the final name on a file whose bytes
  // never reached the disk.
  if (r == 0) r = p.Sync(fd);
  // Closed even after a failed write or sync; its own error counts if nothing failed before.
  int closed = p.Close(fd);
  if (r == 0) r = closed;
  if (r == 0) r = p.Rename(temp, path);
  if (r != 0) p.Unlink(temp);
  // The rename itself lasts through a crash once the directory is synced.
  return r == 0 ? SyncDir(p, ParentOf(path)) : r;
}

// A saved file that a name in the installation still shares (the source of a rename) would
// change with the file there in a later step or run: the undo data keeps a copy of its own.
int SeparateSharedSaves(Platform& p, const std::string& dir) {
  std::vector<DirEntry> entries;
  if (int r = p.ListDir(dir, &entries); r != 0) return r;
  for (const DirEntry& e : entries) {
    if (e.Name == kManifestName) continue;
    const std::string saved = dir + "/" + e.Name;
    struct stat st;
    // A link count of 1 means the save is the file's sole name, so nothing outside can change it.
    if (p.LinkStat(saved, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) continue;
    const std::string copy = saved + ".copy";
    int r = CopyWhole(p, saved, copy, st);
    // Renaming over the save swaps what this name points to; the other name keeps the old inode
    // and its contents.
    if (r == 0) r = p.Rename(copy, saved);
    if (r != 0) {
      p.Unlink(copy);
      return r;
    }
  }
  return SyncDir(p, dir);
}

}  // namespace

PathState StateOf(Platform& p, const std::string& path) {
  PathState s;
  s.Path = path;
  struct stat st;
  // LinkStat does not follow a symbolic link, so a link gets kind 'o' whatever it points to. When
  // the call fails the kind stays '-'.
  if (p.LinkStat(path, &st) != 0) return s;
  s.Kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
  // The other fields stay 0 for a directory, whose time moves whenever an entry comes or goes;
  // Unchanged compares just the kind there.
  if (s.Kind != 'f') return s;
  s.Size = st.st_size;
  s.ModifiedSeconds = st.st_mtim.tv_sec;
  s.ModifiedNanoseconds = st.st_mtim.tv_nsec;
  s.Inode = st.st_ino;
  return s;
}

bool Unchanged(const PathState& then, const PathState& now) {
  if (then.Kind != now.Kind) return false;
  if (then.Kind != 'f') return true;
  // The inode tells apart a file that was replaced by another of the same size and time.
  return then.Size == now.Size && then.ModifiedSeconds == now.ModifiedSeconds &&
         then.ModifiedNanoseconds == now.ModifiedNanoseconds && then.Inode == now.Inode;
}

// Ends each line with a newline, the last included, because ParseUndoRun takes a line only up to
// its newline.
std::string FormatUndoRun(const UndoRun& run) {
  std::string text = std::string(kUndoHeader) + "\nmade " + std::to_string(run.Made) + "\n";
  for (const UndoStep& s : run.Steps) {
    text += "step " + std::to_string(s.Number) + " " + Escape(s.From) + " " + Escape(s.To) + "\n";
  }
  for (const PathState& f : run.Files) text += PathLine(f) + "\n";
  if (run.Finished) text += "finished\n";
  return text;
}

// Fills *run as it goes, so after false its contents are partial and not to be used.
bool ParseUndoRun(const std::string& text, UndoRun* run) {
  *run = UndoRun{};
  std::vector<std::string_view> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.emplace_back(text.data() + start, end - start);
  }
  if (lines.size() < 2 || lines[0] != kUndoHeader) return false;
  std::vector<std::string_view> w = Words(lines[1]);
  if (w.size() != 2 || w[0] != "made" || !Number(w[1], &run->Made)) return false;
  for (size_t i = 2; i < lines.size(); ++i) {
    w = Words(lines[i]);
    int64_t n;
    // The range keeps the cast to int exact. A step line that fails here matches no later branch
    // either, and the whole text is refused.
    if (w.size() == 4 && w[0] == "step" && Number(w[1], &n) && n >= 1 && n <= 1000) {
      UndoStep step{static_cast<int>(n), {}, {}};
      if (!Unescape(w[2], &step.From) || !Unescape(w[3], &step.To)) return false;
      run->Steps.push_back(step);
    } else if (!w.empty() && w[0] == "file") {
      PathState f;
      if (!ParsePathLine(w, &f)) return false;
      run->Files.push_back(f);
    } else if (lines[i] == "finished") {
      run->Finished = true;
    } else {
      return false;
    }
  }
  // Without a step there is nothing to take back.
  return !run->Steps.empty();
}

UndoKeeper::UndoKeeper(JournalTrash& trash, int64_t made) : trash_(trash) {
  run_.Made = made;
  std::string cwd;
  // When the current directory cannot be resolved, dir_ stays empty and Take turns down every
  // journal.
  if (Sys().RealPath(".", &cwd) != 0) return;
  root_ = cwd;
  dir_ = NormalizePath(cwd + "/" + kUndoDirName);
}

// Take copies this pair into the step it records, so a commit without a new call would carry the
// versions of the step before.
void UndoKeeper::NextStep(const std::string& from, const std::string& to) {
  from_ = from;
  to_ = to;
}

bool UndoKeeper::Start(Platform& p) {
  struct stat st;
  // The trash is tried first and RemoveTree runs only if it declines; Start gives up when both
  // fail.
  if (p.LinkStat(dir_, &st) == 0 && !trash_.Discard(p, dir_, root_) && RemoveTree(p, dir_) != 0) return false;
  if (p.MakeDir(dir_, 0700) != 0) return false;
  // Set last, so that after a failure the next Take tries Start again.
  started_ = true;
  return true;
}

int UndoKeeper::WriteRun(Platform& p, bool finished) {
  // Rebuilt from the whole set, since a later step may have changed a path that an earlier one had
  // noted.
  run_.Files.clear();
  for (const std::string& path : paths_) run_.Files.push_back(StateOf(p, path));
  run_.Finished = finished;
  return ReplaceFile(p, dir_ + "/" + kRunName, FormatUndoRun(run_));
}

bool UndoKeeper::Take(Platform& p, const std::string& journalDir, const std::string& root,
                      const std::vector<UndoRecord>& records) {
  if (dir_.empty() || root != root_ || (!started_ && !Start(p))) return false;
  // Numbers follow the steps taken so far: after two, the third journal becomes "3".
  const int number = static_cast<int>(run_.Steps.size()) + 1;
  const std::string target = dir_ + "/" + std::to_string(number);
  // Nothing about the step is noted before this succeeds. Afterwards the journal has left its
  // place, so the result is true whatever the later calls return.
  if (p.Rename(journalDir, target) != 0) return false;
  SyncDir(p, root_);
  SeparateSharedSaves(p, target);
  run_.Steps.push_back({number, from_, to_});
  for (const UndoRecord& r : records) ChangedPaths(r, &paths_);
  // Written without the closing line, so a run cut short here still leaves a description of its
  // steps so far.
  WriteRun(p, false);
  return true;
}

void UndoKeeper::Finish() {
  if (started_) WriteRun(Sys(), true);
}

int ReadUndoData(Platform& p, const std::string& root, UndoRun* run, std::string* refusal) {
  refusal->clear();
  const std::string dir = NormalizePath(root + "/" + kUndoDirName);
  struct stat st;
  if (int r = p.LinkStat(dir, &st); r != 0) return r;
  *refusal = !S_ISDIR(st.st_mode) ? dir + " is not a directory" : UntrustedReason(p, dir, st);
  if (!refusal->empty()) return -EPERM;
  const std::string runFile = dir + "/" + kRunName;
  // A directory without a run file gives -ENOENT too, the same answer as no undo data.
  if (int r = p.LinkStat(runFile, &st); r != 0) return r;
  *refusal = !S_ISREG(st.st_mode) ? runFile + " is not a plain file" : UntrustedReason(p, runFile, st);
  if (!refusal->empty()) return -EPERM;
  std::string text;
  if (int r = ReadWhole(p, runFile, &text); r != 0) return r;
  if (!ParseUndoRun(text, run)) {
    *refusal = runFile + " is damaged";
    return -EPERM;
  }
  // Checked on the unescaped paths, the form in which a caller would use them.
  for (const PathState& f : run->Files) {
    if (!IsPlainAbsolutePath(f.Path)) {
      *refusal = runFile + " names a path that is not absolute or holds . or ..: " + Escape(f.Path);
      return -EPERM;
    }
  }
  return 0;
}

int64_t UndoDataBytes(Platform& p, const std::string& root) {
  const std::string dir = NormalizePath(root + "/" + kUndoDirName);
  std::vector<DirEntry> steps;
  if (p.ListDir(dir, &steps) != 0) return 0;
  int64_t bytes = 0;
  for (const DirEntry& step : steps) {
    std::vector<DirEntry> files;
    const std::string stepDir = dir + "/" + step.Name;
    struct stat st;
    // Counts plain files beside the step directories, such as the run file. st_blocks is in units
    // of 512 bytes, so 8 blocks are 4096 bytes.
    if (p.LinkStat(stepDir, &st) == 0 && S_ISREG(st.st_mode)) bytes += st.st_blocks * 512;
    if (!step.IsDirectory || p.ListDir(stepDir, &files) != 0) continue;
    for (const DirEntry& f : files) {
      // A file the installation shares takes no space of the undo data's own.
      if (p.LinkStat(stepDir + "/" + f.Name, &st) == 0 && st.st_nlink == 1) bytes += st.st_blocks * 512;
    }
  }
  return bytes;
}

std::string RunDateText(Platform& p, int64_t seconds) {
  const LocalTime t = p.ToLocal(static_cast<time_t>(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}

}  // namespace tarpon
