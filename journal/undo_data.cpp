#include "journal/undo_data.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "crypto/crc64.h"
#include "crypto/digest64.h"
#include "journal/journal_io.h"
#include "journal/journal_manifest.h"
#include "journal/journal_recovery.h"
#include "journal/journal_undo.h"
#include "journal/own_files.h"
#include "files/paths.h"

namespace tarpon {

using journal_io::CopyWhole;
using journal_io::PrivateStat;
using journal_io::ReadWhole;
using journal_io::RemoveTree;
using journal_io::SyncDir;
using journal_io::WriteText;

namespace {

constexpr const char* kUndoHeader = "tarpon-update undo 2";
constexpr const char* kRunName = "run";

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
  if (text.empty() || text.size() > 20) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  *value = std::strtoll(s.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

std::string PathLine(const PathState& f) {
  std::string line = std::string("file ") + f.Kind;
  for (int64_t n : {f.Size, f.ModifiedSeconds, f.ModifiedNanoseconds, f.ChangedSeconds, f.ChangedNanoseconds}) {
    line += " " + std::to_string(n);
  }
  return line + " " + std::to_string(f.Inode) + " " + Hex(f.Digest) + " " + Escape(f.Path);
}

bool ParsePathLine(const std::vector<std::string_view>& w, PathState* f) {
  int64_t n[6];
  if (w.size() != 10 || w[1].size() != 1 || std::string_view("fdo-").find(w[1][0]) == std::string_view::npos ||
      w[8].size() != 16 || w[8].find_first_not_of("0123456789abcdef") != std::string_view::npos ||
      !Unescape(w[9], &f->Path)) {
    return false;
  }
  f->Digest = std::strtoull(std::string(w[8]).c_str(), nullptr, 16);
  for (size_t i = 0; i < 6; ++i) {
    if (!Number(w[2 + i], &n[i])) return false;
  }
  f->Kind = w[1][0];
  f->Size = n[0];
  f->ModifiedSeconds = n[1];
  f->ModifiedNanoseconds = n[2];
  f->ChangedSeconds = n[3];
  f->ChangedNanoseconds = n[4];
  f->Inode = static_cast<uint64_t>(n[5]);
  return true;
}

std::string UndoDir(const std::string& root) { return NormalizePath(root + "/" + kUndoDirName); }
std::string StepDir(const std::string& undoDir, int number) { return undoDir + "/" + std::to_string(number) + "/"; }

// True when step n of the undo data in undoDir is there, committed, with *m its manifest.
bool CommittedStep(Platform& p, const std::string& undoDir, int n, Manifest* m) {
  std::string untrusted;
  return ReadTrustedManifest(p, StepDir(undoDir, n), m, &untrusted) == 0 && m->Valid && !m->Damaged && m->Committed &&
         m->UndoStep == n;
}

// Writes text to path through a temporary name, synced, then renamed into place. durable: the
// new name is made durable too; otherwise the run's next sync of the file system does that.
int ReplaceFile(Platform& p, const std::string& path, const std::string& text, bool durable) {
  const std::string temp = path + ".new";
  int fd = p.Open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return fd;
  int r = WriteText(p, fd, text);
  if (r == 0) r = p.Sync(fd);
  int closed = p.Close(fd);
  if (r == 0) r = closed;
  if (r == 0) r = p.Rename(temp, path);
  if (r != 0) p.Unlink(temp);
  if (r != 0 || !durable) return r;
  // One sync of the file system makes the new name durable, and with it every move of a
  // step's journal into the undo data since the last one.
  int dir = p.Open(ParentOf(path), O_RDONLY | O_DIRECTORY, 0);
  if (dir < 0) return dir;
  r = p.SyncFileSystem(dir);
  p.Close(dir);
  return r;
}

int MakePrivate(Platform& p, const std::string& path, const struct stat& st) {
  if ((st.st_mode & 07777) == 0600) return 0;
  int fd = p.Open(path, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return fd;
  int r = p.ChangeMode(fd, 0600);
  p.Close(fd);
  return r;
}

// The saved files of a step that went into the undo data become its own and private: a file
// that a name in the installation still shares (the source of a rename) would change with the
// file there in a later step or run, so it gets a copy of its own; and each is made 0600, since
// the old files hold what the upgrade removed (plain-text passwords). Their modes are in the
// manifest for the undo. sync: each copy and the directory are synced; a run leaves that to its
// next sync of the file system, which comes before its next change of an installation file.
int PrivateSaves(Platform& p, const std::string& dir, bool sync) {
  std::vector<DirEntry> entries;
  if (int r = p.ListDir(dir, &entries); r != 0) return r;
  int first = 0;
  for (const DirEntry& e : entries) {
    if (e.Name == kManifestName) continue;
    const std::string saved = dir + "/" + e.Name;
    struct stat st;
    if (p.LinkStat(saved, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    int r = 0;
    if (st.st_nlink >= 2) {
      const std::string copy = saved + ".copy";
      r = CopyWhole(p, saved, copy, PrivateStat(st), sync);
      if (r == 0) r = p.Rename(copy, saved);
      if (r != 0) p.Unlink(copy);
    } else {
      // A saved file held by the undo data alone, a link the journal made included.
      r = MakePrivate(p, saved, st);
    }
    if (first == 0) first = r;
  }
  const int synced = sync ? SyncDir(p, dir) : 0;
  return first != 0 ? first : synced;
}

int WriteRunFile(Platform& p, const std::string& undoDir, const UndoRun& run, bool durable = true) {
  return ReplaceFile(p, undoDir + "/" + kRunName, FormatUndoRun(run), durable);
}

// Adds the journal of step number (its manifest m) to run, with the states of the paths it
// changed as they are now: the step left them so.
void AddStep(Platform& p, const Manifest& m, int number, UndoRun* run) {
  run->Steps.push_back({number, m.From, m.To});
  std::map<std::string, size_t> at;
  for (size_t i = 0; i < run->Files.size(); ++i) at[run->Files[i].Path] = i;
  // Each path once, however many records name it.
  std::set<std::string> paths;
  for (const UndoRecord& r : m.Records) {
    for (std::string& path : RecordPaths(r)) paths.insert(std::move(path));
  }
  for (const std::string& path : paths) {
    const auto [it, added] = at.try_emplace(path, run->Files.size());
    if (added) run->Files.emplace_back();
    run->Files[it->second] = StateOf(p, path, true);
  }
}

// Notes in *kept the paths whose state before the step its records keep.
void NoteKept(const std::vector<UndoRecord>& records, std::set<std::string>* kept) {
  for (const UndoRecord& r : records) {
    if (r.Kind == UndoKind::Restore) kept->insert(r.Second);
    if (r.Kind == UndoKind::Remove) kept->insert(r.First);
  }
}

// Removes the step's saved files of paths an earlier step keeps. The undo of the step then
// finds such a save gone, as it finds one an interrupted undo already put back, and leaves
// the file to the earlier step, which puts back (or removes) what was there before the run.
// A release that a crash loses leaves the save in place, which an undo uses as before.
void ReleaseIntermediateStates(Platform& p, const std::string& stepDir, const std::vector<UndoRecord>& records,
                               const std::set<std::string>& kept) {
  for (const UndoRecord& r : records) {
    if (r.Kind == UndoKind::Restore && kept.count(r.Second) != 0) p.Unlink(stepDir + r.First);
  }
}

}  // namespace

std::vector<std::string> RecordPaths(const UndoRecord& r) {
  switch (r.Kind) {
    case UndoKind::Restore: return {r.Second};
    case UndoKind::Remove:
    case UndoKind::MakeDir: return {r.First};
    case UndoKind::Moved: return {r.First, r.Second};
  }
  return {};
}

namespace {

// The digest of the file's bytes; 0 when it cannot be read.
uint64_t DigestOf(Platform& p, const std::string& path) {
  int fd = p.Open(path, O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return 0;
  std::vector<uint8_t> block(1 << 18);
  Digest64 digest;
  int64_t n;
  while ((n = p.Read(fd, block.data(), block.size())) > 0) digest.Update(block.data(), static_cast<size_t>(n));
  p.Close(fd);
  return n < 0 ? 0 : digest.Value();
}

bool SameFileState(const PathState& a, const PathState& b) {
  return a.Kind == b.Kind && a.Size == b.Size && a.ModifiedSeconds == b.ModifiedSeconds &&
         a.ModifiedNanoseconds == b.ModifiedNanoseconds && a.ChangedSeconds == b.ChangedSeconds &&
         a.ChangedNanoseconds == b.ChangedNanoseconds && a.Inode == b.Inode;
}

}  // namespace

PathState StateOf(Platform& p, const std::string& path, bool digest, uint64_t* device) {
  PathState s;
  s.Path = path;
  struct stat st;
  if (p.LinkStat(path, &st) != 0) return s;
  if (device != nullptr) *device = st.st_dev;
  s.Kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : 'o';
  if (s.Kind != 'f') return s;
  s.Size = st.st_size;
  s.ModifiedSeconds = st.st_mtim.tv_sec;
  s.ModifiedNanoseconds = st.st_mtim.tv_nsec;
  s.ChangedSeconds = st.st_ctim.tv_sec;
  s.ChangedNanoseconds = st.st_ctim.tv_nsec;
  s.Inode = st.st_ino;
  if (digest) s.Digest = DigestOf(p, path);
  return s;
}

bool Unchanged(Platform& p, const PathState& then) {
  const PathState now = StateOf(p, then.Path);
  if (then.Kind != now.Kind) return false;
  if (then.Kind != 'f' || SameFileState(then, now)) return true;
  return then.Size == now.Size && then.ModifiedSeconds == now.ModifiedSeconds &&
         then.ModifiedNanoseconds == now.ModifiedNanoseconds && then.Digest != 0 && DigestOf(p, then.Path) == then.Digest;
}

std::string FormatUndoRun(const UndoRun& run) {
  std::string text = std::string(kUndoHeader) + "\nmade " + std::to_string(run.Made) + "\nfrom " + Escape(run.From) + "\n";
  for (const UndoStep& s : run.Steps) {
    text += "step " + std::to_string(s.Number) + " " + Escape(s.From) + " " + Escape(s.To) + "\n";
  }
  // Built in place: the text of a run over many bases is megabytes long.
  size_t length = text.size() + 64 * run.Steps.size() + 32;
  for (const PathState& f : run.Files) length += f.Path.size() + 96;
  text.reserve(length);
  for (const PathState& f : run.Files) {
    text += PathLine(f);
    text += '\n';
  }
  if (run.Finished) text += "finished\n";
  const uint64_t crc = Crc64OfText(text);
  text += "end " + Hex(crc) + "\n";
  return text;
}

std::string UndoRunDefect(const std::string& text, UndoRun* run) {
  *run = UndoRun{};
  std::vector<std::string_view> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.emplace_back(text.data() + start, end - start);
  }
  if (lines.empty() || lines[0] != kUndoHeader) return "its run file is not one of this release";
  const std::string_view last = lines.back();
  const size_t body = text.size() - last.size() - 1;
  if (last.substr(0, 4) != "end " || text.size() != static_cast<size_t>(last.data() - text.data()) + last.size() + 1) {
    return "its run file is cut short (it has no end mark)";
  }
  if (last.substr(4) != Hex(Crc64OfText(std::string_view(text).substr(0, body)))) {
    return "its run file does not match its checksum";
  }
  lines.pop_back();
  std::vector<std::string_view> w;
  if (lines.size() < 3 || (w = Words(lines[1])).size() != 2 || w[0] != "made" || !Number(w[1], &run->Made) ||
      lines[2].substr(0, 5) != "from " || !Unescape(lines[2].substr(5), &run->From)) {
    return "its run file has no valid header";
  }
  for (size_t i = 3; i < lines.size(); ++i) {
    w = Words(lines[i]);
    int64_t n;
    if (w.size() == 4 && w[0] == "step" && Number(w[1], &n) && n >= 1 && n <= 1000) {
      UndoStep step{static_cast<int>(n), {}, {}};
      if (!Unescape(w[2], &step.From) || !Unescape(w[3], &step.To)) return "its run file has a damaged step line";
      run->Steps.push_back(step);
    } else if (!w.empty() && w[0] == "file") {
      PathState f;
      if (!ParsePathLine(w, &f)) return "its run file has a damaged file line";
      run->Files.push_back(f);
    } else if (lines[i] == "finished") {
      run->Finished = true;
    } else {
      return "its run file has a line that is not one of its own";
    }
  }
  return {};
}

UndoKeeper::UndoKeeper(Platform& p, JournalTrash& trash, int64_t made) : platform_(p), trash_(trash) {
  run_.Made = made;
  std::string cwd;
  if (p.RealPath(".", &cwd) != 0) return;
  root_ = cwd;
  dir_ = UndoDir(cwd);
}

void UndoKeeper::Open(const std::string& stored) {
  UndoRun run;
  std::string refusal;
  if (root_.empty() || ReadUndoData(platform_, root_, &run, &refusal) != 0) return;
  if (run.Finished || run.Steps.empty() || run.Steps.back().To != stored) return;
  // A journal that cannot be read keeps nothing here: the run's later saves of its files stay.
  for (const UndoStep& step : run.Steps) {
    Manifest m;
    std::string untrusted;
    if (ReadTrustedManifest(platform_, StepDir(dir_, step.Number), &m, &untrusted) == 0 && untrusted.empty()) {
      NoteKept(m.Records, &kept_);
    }
  }
  run_ = run;
  known_ = run.Files;
  for (const PathState& f : run_.Files) paths_.insert(f.Path);
  started_ = true;
}

void UndoKeeper::NextStep(const std::string& from, const std::string& to) {
  from_ = from;
  to_ = to;
}

bool UndoKeeper::Take(Platform& p, const std::string& journalDir, const std::string& root,
                      const std::vector<UndoRecord>& records) {
  if (dir_.empty() || root != root_) return false;
  if (!started_) {
    // The first commit of a new run: the undo data of the run before goes.
    struct stat st;
    if (p.LinkStat(dir_, &st) == 0 && !trash_.Discard(p, dir_, root_) && RemoveTree(p, dir_) != 0) return false;
    if (int r = p.MakeDir(dir_, 0700); r != 0 && r != -EEXIST) return false;
    run_.Steps.clear();
    run_.From = from_;
    kept_.clear();
    started_ = true;
  }
  const int number = NextStepNumber();
  const std::string target = StepDir(dir_, number);
  // The move needs no sync of its own: it becomes durable with the next step's first record
  // (a sync of the file system) or with the run file, and a journal whose move a crash lost is
  // still committed where it was, for the next start to move in.
  if (p.Rename(journalDir, WithoutTrailingSlash(target)) != 0) return false;
  const bool first = !taken_ && run_.Steps.empty();
  taken_ = true;
  ReleaseIntermediateStates(p, target, records, kept_);
  NoteKept(records, &kept_);
  PrivateSaves(p, WithoutTrailingSlash(target), false);
  run_.Steps.push_back({number, from_, to_});
  for (const UndoRecord& r : records) {
    for (const std::string& path : RecordPaths(r)) paths_.insert(path);
  }
  // The run file is written whole once, when the run ends (Finish). The first step of a new
  // run writes one that names no step yet, for when the run was made: a start after a crash
  // adds the steps it finds in the undo data, with the states their paths are left in.
  // Lost to a crash, it leaves the next start to take the run's time as its own.
  if (first) {
    UndoRun head{run_.Made, run_.From, {}, {}, false};
    (void)WriteRunFile(platform_, dir_, head, false);
  }
  return true;
}

void UndoKeeper::NoteWritten(const WrittenFiles& written) {
  for (const auto& [id, file] : written) written_[id] = file;
}

int UndoKeeper::Finish(bool complete) {
  if (!taken_) return 0;
  std::map<std::string, const PathState*> known;
  for (const PathState& f : known_) known[f.Path] = &f;
  run_.Files.clear();
  // A file's digest comes from what a step wrote, or else from reading it once for every
  // state the run leaves it in.
  for (const std::string& path : paths_) {
    uint64_t device = 0;
    PathState now = StateOf(platform_, path, false, &device);
    auto it = known.find(path);
    if (it != known.end() && SameFileState(*it->second, now)) {
      now.Digest = it->second->Digest;
    } else if (now.Kind == 'f') {
      auto w = written_.find({device, now.Inode});
      now.Digest = w != written_.end() && w->second.Size == now.Size ? w->second.Digest : DigestOf(platform_, path);
    }
    run_.Files.push_back(now);
  }
  known_ = run_.Files;
  run_.Finished = complete;
  return WriteRunFile(platform_, dir_, run_);
}

int SettleUndoData(Platform& p, const std::string& root, const std::vector<std::string>& refreshed) {
  const std::string dir = UndoDir(root);
  const std::string journal = NormalizePath(root + "/" + kJournalDirName) + "/";
  UndoRun run;
  std::string refusal;
  int r = ReadUndoData(p, root, &run, &refusal);
  struct stat st;
  // Stopped between the first step's move into the undo data and the first run file.
  bool fresh = r == -EBADMSG && p.LinkStat(dir + "/" + kRunName, &st) == -ENOENT;
  if (fresh) {
    run = UndoRun{static_cast<int64_t>(p.FromLocal(p.Now())), {}, {}, {}, false};
    r = 0;
  }
  Manifest m;
  if (ReadTrustedManifest(p, journal, &m, &refusal) == 0 && m.Valid && !m.Damaged && m.Committed &&
      m.UndoStep > 0 && m.Root == root) {
    // The run file names the steps up to the last one it was written for; those taken in since
    // follow it in the undo data.
    int there = static_cast<int>(run.Steps.size());
    Manifest step;
    while (r == 0 && m.UndoStep != 1 && CommittedStep(p, dir, there + 1, &step)) ++there;
    if (m.UndoStep == 1) {
      // The first step of a new run: whatever the undo data held was the run before's.
      if (int removed = RemoveTree(p, dir); removed != 0) return removed;
      if (int made = p.MakeDir(dir, 0700); made != 0) return made;
      run = UndoRun{static_cast<int64_t>(p.FromLocal(p.Now())), {}, {}, {}, false};
      fresh = true;
      r = 0;
    } else if (r != 0 || there + 1 != m.UndoStep) {
      return r != 0 ? r : -EBADMSG;
    }
    if (int moved = p.Rename(WithoutTrailingSlash(journal), WithoutTrailingSlash(StepDir(dir, m.UndoStep))); moved != 0) {
      return moved;
    }
    SyncDir(p, root);
    SyncDir(p, dir);
  }
  if (r != 0) return r == -ENOENT || r == -EPERM || r == -EBADMSG ? 0 : r;
  bool changed = false;
  // Steps whose journals went in before the run file could name them.
  for (int n = static_cast<int>(run.Steps.size()) + 1; CommittedStep(p, dir, n, &m); ++n) {
    if (run.Steps.empty()) run.From = m.From;
    PrivateSaves(p, WithoutTrailingSlash(StepDir(dir, n)), true);
    AddStep(p, m, n, &run);
    changed = true;
  }
  if (fresh && run.Steps.empty()) {
    // An undo data directory made for a first step that never went in; anything else in it
    // is left alone.
    const int removed = p.RemoveDir(dir);
    return removed == -ENOTEMPTY || removed == -EEXIST ? 0 : removed;
  }
  const std::set<std::string> again(refreshed.begin(), refreshed.end());
  for (PathState& f : run.Files) {
    if (again.count(f.Path) != 0) {
      f = StateOf(p, f.Path, true);
      changed = true;
    }
  }
  return changed ? WriteRunFile(p, dir, run) : 0;
}

void AddUnnamedSteps(Platform& p, const std::string& root, UndoRun* run) {
  const std::string dir = UndoDir(root);
  Manifest m;
  for (int n = static_cast<int>(run->Steps.size()) + 1; CommittedStep(p, dir, n, &m); ++n) {
    if (run->Steps.empty()) run->From = m.From;
    run->Steps.push_back({n, m.From, m.To});
  }
}

int ReadUndoData(Platform& p, const std::string& root, UndoRun* run, std::string* refusal) {
  refusal->clear();
  const std::string dir = UndoDir(root);
  struct stat st;
  if (int r = p.LinkStat(dir, &st); r != 0) return r;
  *refusal = !S_ISDIR(st.st_mode) ? dir + " is not a directory" : UntrustedReason(p, dir, st);
  if (!refusal->empty()) return -EPERM;
  const std::string runFile = dir + "/" + kRunName;
  if (int r = p.LinkStat(runFile, &st); r != 0) {
    if (r == -ENOENT) *refusal = "it has no run file";
    return r == -ENOENT ? -EBADMSG : r;
  }
  *refusal = !S_ISREG(st.st_mode) ? runFile + " is not a plain file" : UntrustedReason(p, runFile, st);
  if (!refusal->empty()) return -EPERM;
  std::string text;
  if (int r = ReadWhole(p, runFile, &text); r != 0) return r;
  if (*refusal = UndoRunDefect(text, run); !refusal->empty()) return -EBADMSG;
  for (const PathState& f : run->Files) {
    if (!IsPlainAbsolutePath(f.Path)) {
      *refusal = "its run file names a path that is not absolute or holds . or ..: " + Escape(f.Path);
      return -EBADMSG;
    }
  }
  return 0;
}

std::string UndoDataDefect(Platform& p, const std::string& root, const UndoRun& run, const std::string& stored,
                           const std::function<bool(const std::string&)>& inside, bool resuming,
                           std::vector<UndoStepData>* steps) {
  steps->clear();
  if (run.Steps.empty()) return "it names no step";
  const std::string dir = UndoDir(root);
  bool undone = false;  // a step met so far was undone by a stopped undo
  for (size_t i = 0; i < run.Steps.size(); ++i) {
    const UndoStep& step = run.Steps[i];
    const std::string name = "step " + step.From + " -> " + step.To;
    if (step.Number != static_cast<int>(i) + 1) return "its steps are not numbered in order";
    const std::string& expected = i == 0 ? run.From : run.Steps[i - 1].To;
    if (step.From != expected) return name + " does not start at " + expected + ", where the one before ended";
    Manifest m;
    std::string refusal;
    const int r = ReadTrustedManifest(p, StepDir(dir, step.Number), &m, &refusal);
    if (!refusal.empty()) return refusal;
    if (r == -ENOENT && resuming) {
      undone = true;
      continue;
    }
    if (r != 0 || undone) return "the journal of " + name + " is missing";
    if (!m.Valid || m.Damaged || m.Format != 3) return "the journal of " + name + " is damaged";
    if (!m.Committed || !m.Sealed) return "the journal of " + name + " has no sealed committed mark";
    if (m.UndoStep != step.Number || m.From != step.From || m.To != step.To) {
      return "the journal in " + StepDir(dir, step.Number) + " is not the one of " + name;
    }
    if (std::string reason = ManifestRefusal(m, root); !reason.empty()) return "the journal of " + name + ": " + reason;
    for (const UndoRecord& rec : m.Records) {
      for (const std::string& path : RecordPaths(rec)) {
        if (!inside(path)) return "the journal of " + name + " names " + path + ", outside the installation";
      }
    }
    steps->push_back({step, m.Records});
  }
  if (!resuming && run.Steps.back().To != stored) {
    return "its last step ends at data file version " + run.Steps.back().To + ", but tarpon.dat holds " + stored;
  }
  for (const PathState& f : run.Files) {
    if (!inside(f.Path)) return "its run file names " + f.Path + ", outside the installation";
  }
  return {};
}

int64_t UndoDataBytes(Platform& p, const std::string& root) {
  const std::string dir = UndoDir(root);
  std::vector<DirEntry> steps;
  if (p.ListDir(dir, &steps) != 0) return 0;
  int64_t bytes = 0;
  for (const DirEntry& step : steps) {
    std::vector<DirEntry> files;
    const std::string stepDir = dir + "/" + step.Name;
    struct stat st;
    if (p.LinkStat(stepDir, &st) == 0 && S_ISREG(st.st_mode)) bytes += st.st_blocks * 512;
    if (!step.IsDirectory || p.ListDir(stepDir, &files) != 0) continue;
    for (const DirEntry& f : files) {
      // A file the installation shares takes no space of the undo data's own.
      if (p.LinkStat(stepDir + "/" + f.Name, &st) == 0 && st.st_nlink == 1) bytes += st.st_blocks * 512;
    }
  }
  return bytes;
}

std::string MegabytesText(int64_t bytes) {
  char text[32];
  const double mb = static_cast<double>(bytes) / 1e6;
  if (mb < 10) {
    std::snprintf(text, sizeof text, "%.1f MB", mb);
  } else {
    std::snprintf(text, sizeof text, "%.0f MB", mb);
  }
  return text;
}

std::string RunDateText(Platform& p, int64_t seconds) {
  const LocalTime t = p.ToLocal(static_cast<time_t>(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second);
  return text;
}

}  // namespace tarpon
