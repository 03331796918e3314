/*
 * Converts undo records and the manifest header to text lines and back. Escape leaves no space or
 * line feed inside a path, so ParseManifest can cut the text at line feeds and ParseRecord can cut
 * a line at spaces. RecordLine and ParseRecord must change together, since each states the format
 * on its own. Parsing checks form only; whether a path or saved name may be acted on is a separate
 * question, answered by UnsafeRecordReason.
 */
#include "support/journal_manifest.h"

#include <cstdio>
#include <cstdlib>

namespace tarpon {

std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, so that a byte from 0x80 up is not negative in the comparison and its shift stays
    // an index into kHex. The name "a b%" becomes "a%20b%25".
    auto b = static_cast<unsigned char>(c);
    if (b > ' ' && b < 0x7F && b != '%') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

namespace {

// Lower-case digits are refused: Escape writes upper case only.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    // Both digits must be there: "%41" passes (2 < 3), "%4" fails (2 >= 2). On failure out keeps
    // what was decoded so far.
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

namespace {

// Each space separates, so empty words are kept: "remove " gives "remove" and "", still two words.
// The views point into line and must not outlive it.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// A saved file's name is the decimal number the journal gave it, so no name can reach out of
// the journal directory ("." or "..").
bool IsDigits(std::string_view word, size_t maxLength) {
  if (word.empty() || word.size() > maxLength) return false;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsOctal(std::string_view word, size_t maxLength) {
  if (!IsDigits(word, maxLength)) return false;
  for (char c : word) {
    if (c > '7') return false;
  }
  return true;
}

}  // namespace

std::string RecordLine(const UndoRecord& r) {
  switch (r.Kind) {
    case UndoKind::Restore: return "restore " + r.First + " " + Escape(r.Second);
    case UndoKind::Remove: return "remove " + Escape(r.First);
    case UndoKind::MakeDir: {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(r.Mode & 07777));
      return std::string("mkdir ") + mode + " " + Escape(r.First);
    }
    case UndoKind::Moved: return "moved " + Escape(r.First) + " " + Escape(r.Second);
  }
  return {};
}

// On false, r may already be partly filled and must not be used.
bool ParseRecord(std::string_view line, UndoRecord* r) {
  std::vector<std::string_view> w = Words(line);
  if (w.size() == 3 && w[0] == "restore") {
    r->Kind = UndoKind::Restore;
    r->First = std::string(w[1]);
    // 20 digits hold the largest uint64_t, the type the journal counts in.
    return IsDigits(w[1], 20) && Unescape(w[2], &r->Second);
  }
  if (w.size() == 2 && w[0] == "remove") {
    r->Kind = UndoKind::Remove;
    return Unescape(w[1], &r->First);
  }
  if (w.size() == 3 && w[0] == "mkdir") {
    r->Kind = UndoKind::MakeDir;
    // The writer keeps the permission bits only: at most four octal digits.
    if (!IsOctal(w[1], 4)) return false;
    r->Mode = static_cast<mode_t>(std::strtoul(std::string(w[1]).c_str(), nullptr, 8));
    return Unescape(w[2], &r->First);
  }
  if (w.size() == 3 && w[0] == "moved") {
    r->Kind = UndoKind::Moved;
    return Unescape(w[1], &r->First) && Unescape(w[2], &r->Second);
  }
  return false;
}

Manifest ParseManifest(const std::string& text) {
  Manifest m;
  std::vector<std::string_view> lines;
  // Text after the last line feed never becomes a line, because the search for its end fails.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.emplace_back(text.data() + start, end - start);
  }
  // Callers must test Valid before Root, which a failed Unescape can leave half decoded.
  if (lines.size() < 3 || lines[0] != kManifestHeader || lines[1].substr(0, 8) != "version " ||
      lines[2].substr(0, 5) != "root " || !Unescape(lines[2].substr(5), &m.Root)) {
    return m;
  }
  m.Valid = true;
  for (size_t i = 3; i < lines.size(); ++i) {
    if (lines[i] == kCommittedMark) {
      m.Committed = true;
      // Reading goes on after the mark, so Committed, Damaged and Records can all be set together.
      continue;
    }
    UndoRecord r;
    if (ParseRecord(lines[i], &r)) {
      m.Records.push_back(r);
    } else {
      m.Damaged = true;
    }
  }
  return m;
}

// The caller must add the line feed before any record; without it ParseManifest drops the root
// line and Valid stays false.
std::string ManifestHead(std::string_view version, std::string_view root) {
  return std::string(kManifestHeader) + "\nversion " + Escape(version) + "\nroot " + Escape(root);
}

bool IsPlainAbsolutePath(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return false;
  // Empty components pass, so "/" and "/a//b" are accepted.
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string UnsafeRecordReason(const UndoRecord& r) {
  if (r.Kind == UndoKind::Restore &&
      (r.First.empty() || r.First.find_first_not_of("0123456789") != std::string::npos)) {
    return "its manifest names a saved file that is not one of its own: " + Escape(r.First);
  }
  const bool two = r.Kind == UndoKind::Moved;
  const std::string& path = r.Kind == UndoKind::Restore ? r.Second : r.First;
  // Only Moved has a second path; for the other kinds both pointers name the same one.
  for (const std::string* p : {&path, two ? &r.Second : &path}) {
    if (!IsPlainAbsolutePath(*p)) {
      return "its manifest names a path that is not absolute or holds . or ..: " + Escape(*p);
    }
  }
  return {};
}

}  // namespace tarpon
