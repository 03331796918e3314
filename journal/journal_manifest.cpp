/*
 * Turns undo records, header and committed mark into manifest lines, and parses a manifest's text
 * back into a Manifest. Writer and parser must agree byte for byte: fields are split at single
 * spaces, which works because Escape leaves no space or line feed inside a path. ParseManifest
 * keeps a running CRC-64 over the lines so that the committed mark can be checked against the
 * bytes before it. The path checks at the end are separate from parsing: a record can parse well
 * and still be one that must not be acted on.
 */
#include "journal/journal_manifest.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "crypto/crc64.h"

namespace tarpon {

std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Without the unsigned type a byte such as 0xC3 could be negative, and the shift below would
    // index outside kHex. A space, 0x20, becomes %20.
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
    // Two digits must follow the percent sign: in "a%4", i is 1 and 1 + 2 reaches the size 3, so
    // the text is rejected.
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  // The bound includes line.size() so that a trailing space yields a last empty word. Two spaces
  // in a row also give an empty word, so word counts stay strict, and an empty line gives one
  // empty word.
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

std::string OctalMode(mode_t mode) {
  char text[16];
  // The file type bits are dropped and no leading zero is written: 0100644 gives "644".
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The writer keeps the permission bits only: at most four octal digits.
bool ParseMode(std::string_view word, mode_t* mode) {
  if (!IsOctal(word, 4)) return false;
  *mode = static_cast<mode_t>(std::strtoul(std::string(word).c_str(), nullptr, 8));
  return true;
}

bool ParseCommitted(std::string_view line, Manifest* m, uint64_t crcBefore) {
  // A bare mark is complete in format 2 but is rejected in format 3, which needs the version and
  // the checksum.
  if (line == kCommittedMark) return m->Format == 2;
  std::vector<std::string_view> w = Words(line);
  if (m->Format != 3 || w.size() != 3 || w[0] != kCommittedMark || w[2].size() != 16 || !Unescape(w[1], &m->To)) {
    return false;
  }
  char expected[17];
  std::snprintf(expected, sizeof expected, "%016" PRIx64, crcBefore);
  // A checksum that differs does not make the line malformed: the manifest still counts as
  // committed, with Sealed false. The comparison is on text, so the digits must be lower case and
  // padded with zeros, as CommittedLine writes them.
  m->Sealed = w[2] == expected;
  return true;
}

}  // namespace

std::string RecordLine(const UndoRecord& r) {
  switch (r.Kind) {
    case UndoKind::Restore: return "restore " + r.First + " " + OctalMode(r.Mode) + " " + Escape(r.Second);
    case UndoKind::Remove: return "remove " + Escape(r.First);
    case UndoKind::MakeDir: return "mkdir " + OctalMode(r.Mode) + " " + Escape(r.First);
    case UndoKind::Moved: return "moved " + Escape(r.First) + " " + Escape(r.Second);
  }
  return {};
}

// The word count and the first word together choose the kind. Fields of *r may already be set when
// the result is false, so a caller must not use them then.
bool ParseRecord(std::string_view line, UndoRecord* r) {
  std::vector<std::string_view> w = Words(line);
  if ((w.size() == 3 || w.size() == 4) && w[0] == "restore") {
    r->Kind = UndoKind::Restore;
    r->First = std::string(w[1]);
    r->Mode = kUnknownMode;
    // Three words are the format 2 form without a mode, which leaves kUnknownMode; with four, the
    // third word is the mode.
    if (w.size() == 4 && !ParseMode(w[2], &r->Mode)) return false;
    return IsDigits(w[1], 20) && Unescape(w.back(), &r->Second);
  }
  if (w.size() == 2 && w[0] == "remove") {
    r->Kind = UndoKind::Remove;
    return Unescape(w[1], &r->First);
  }
  if (w.size() == 3 && w[0] == "mkdir") {
    r->Kind = UndoKind::MakeDir;
    return ParseMode(w[1], &r->Mode) && Unescape(w[2], &r->First);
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
  // The views point into text, so they are valid only while it lives, and each is followed there
  // by its line feed.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.emplace_back(text.data() + start, end - start);
  }
  if (lines.size() < 3) return m;
  m.Format = lines[0] == kManifestHeader ? 3 : lines[0] == "tarpon-update journal 2" ? 2 : 0;
  // The prefix is compared before the second substr, which would throw on a line shorter than its
  // offset.
  if (m.Format == 0 || lines[1].substr(0, 8) != "version " || !Unescape(lines[1].substr(8), &m.From) ||
      lines[2].substr(0, 5) != "root " || !Unescape(lines[2].substr(5), &m.Root)) {
    return m;
  }
  m.Valid = true;
  size_t i = 3;
  int64_t step = 0;
  if (m.Format == 3 && i < lines.size() && lines[i].substr(0, 5) == "undo ") {
    const std::string_view n = lines[i].substr(5);
    // Four digits limit the step to 1 through 9999; "undo 0" or "undo x" marks the manifest as
    // damaged but does not stop the parsing.
    if (IsDigits(n, 4) && (step = std::strtoll(std::string(n).c_str(), nullptr, 10)) >= 1) {
      m.UndoStep = static_cast<int>(step);
    } else {
      m.Damaged = true;
    }
    ++i;
  }
  uint64_t crc = kCrc64Initial;
  for (size_t k = 0; k < i; ++k) {
    // The extra byte is the line feed, which the checksum covers too.
    crc = Crc64Update(crc, reinterpret_cast<const uint8_t*>(lines[k].data()), static_cast<uint32_t>(lines[k].size() + 1));
  }
  for (; i < lines.size(); ++i) {
    UndoRecord r;
    if (m.Committed) {
      m.Damaged = true;  // nothing follows the mark
    } else if (lines[i].substr(0, 9) == kCommittedMark) {
      m.Committed = ParseCommitted(lines[i], &m, crc);
      m.Damaged = m.Damaged || !m.Committed;
    } else if (ParseRecord(lines[i], &r)) {
      m.Records.push_back(r);
    } else {
      m.Damaged = true;
    }
    // Updated after the line is parsed, so that a mark is compared with the checksum of what
    // precedes it, without its own bytes.
    crc = Crc64Update(crc, reinterpret_cast<const uint8_t*>(lines[i].data()), static_cast<uint32_t>(lines[i].size() + 1));
  }
  return m;
}

std::string ManifestHead(std::string_view version, std::string_view root, int undoStep) {
  std::string head = std::string(kManifestHeader) + "\nversion " + Escape(version) + "\nroot " + Escape(root);
  if (undoStep > 0) head += "\nundo " + std::to_string(undoStep);
  return head;
}

std::string CommittedLine(std::string_view to, uint64_t crc) {
  // Sixteen digits and the terminating NUL.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, crc);
  return std::string(kCommittedMark) + " " + Escape(to) + " " + hex;
}

bool IsPlainAbsolutePath(std::string_view path) {
  // Unescape can produce a NUL from %00, and a C string call would stop there and act on a shorter
  // path than the one checked.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string_view::npos) return false;
  // Whole components are compared: "/a/../b" is rejected, while "/a/..b" passes, as do "/" and
  // repeated slashes, whose components are empty.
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
  // A kind with one path puts the same pointer in twice, so the loop needs no special case.
  for (const std::string* p : {&path, two ? &r.Second : &path}) {
    if (!IsPlainAbsolutePath(*p)) {
      // Escaped so that control characters from the manifest do not reach the message.
      return "its manifest names a path that is not absolute or holds . or ..: " + Escape(*p);
    }
  }
  return {};
}

}  // namespace tarpon
