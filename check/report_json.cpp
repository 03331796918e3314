// The report as one JSON document (RFC 8259): an object holding the same facts as the text
// report. In strings the quote and the backslash are escaped, control characters written as
// \u00XX; well-formed UTF-8 passes unchanged, and any other byte of 128 or above is written as
// \u00XX, the character of that number, so the document is always valid UTF-8.
#include <string>

#include "preflight/preflight.h"
#include "support/strings.h"

namespace tarpon {
namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the byte starts none.
size_t Utf8Length(const std::string& text, size_t i) {
  // Read as unsigned because plain char may be signed, and a negative lead would match none of the
  // ranges below.
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  // The lead byte alone fixes the length: E2 gives 3. C0 and C1 could only begin overlong two-byte
  // forms, and leads above F4 lie beyond the last code point, so they give 0 like a stray
  // continuation byte.
  const size_t n = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  // The length is tested before the loop so that a sequence cut off by the end of the text is
  // refused and text[i + k] stays inside the string.
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    // Every byte after the lead must have the bit pattern 10xxxxxx.
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

std::string Escaped(unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  return std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
}

// Makes a complete JSON string, outer quotes included, so the result may be placed in a document
// as it is; quoting it again would escape those quotes.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    // With a signed char, bytes of 128 and above would be negative and fall into the control
    // character branch.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += Escaped(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t n = Utf8Length(text, i); n != 0) {
      out.append(text, i, n);
      // The loop's own ++i steps over the last byte of the sequence, hence n - 1.
      i += n - 1;
    } else {
      out += Escaped(c);  // a byte that is not UTF-8 stands for the character of that number
    }
  }
  return out + "\"";
}

// Members of one object, separated by commas.
class Members {
 public:
  // Callers with other integer types cast to int64_t, since int or uint32_t would convert equally
  // well to int64_t and to bool and the call would be ambiguous.
  Members& Add(const char* key, const std::string& value) { return Raw(key, Quoted(value)); }
  Members& Add(const char* key, int64_t value) { return Raw(key, IntToText(value)); }
  Members& Add(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  // Takes json unescaped, so it must already be one complete JSON value, such as the result of
  // Quoted, Array or Object. Add goes through here too, which keeps the comma rule in one place.
  // Repeated keys are not detected.
  Members& Raw(const char* key, const std::string& json) {
    text_ += (text_.empty() ? "" : ",") + Quoted(key) + ":" + json;
    return *this;
  }
  // Leaves text_ as it is; with no members added the result is {}.
  std::string Object() const { return "{" + text_ + "}"; }

 private:
  std::string text_;
};

// toJson must return a complete, non-empty JSON value, because the comma depends on out having
// text already. An empty vector gives [].
template <typename T, typename F>
std::string Array(const std::vector<T>& items, F toJson) {
  std::string out;
  for (const T& item : items) out += (out.empty() ? "" : ",") + toJson(item);
  return "[" + out + "]";
}

// The text fields are written as strings, the rest as numbers or booleans. The access word is made
// a std::string explicitly: a character pointer would prefer the bool overload and come out as
// true.
std::string FileJson(const CheckedFile& f) {
  return Members()
      .Add("name", f.Name)
      .Add("access", std::string(FileAccessWord(f.Access)))
      .Add("files", static_cast<int64_t>(f.Files))
      .Add("present", static_cast<int64_t>(f.Present))
      .Add("bytes", f.Bytes)
      .Add("recordSize", static_cast<int64_t>(f.RecordSize))
      .Add("records", f.Records)
      .Add("trailingBytes", f.TrailingBytes)
      .Add("predicted", f.Predicted)
      .Add("directories", f.Directories)
      .Add("toBeWritten", static_cast<int64_t>(f.ToWrite))
      .Object();
}

// Nests from the inside out: FileJson makes each file, Array joins them, and Raw inserts the
// array. Add would turn the finished array into a quoted string.
std::string StepJson(const CheckedStep& step) {
  auto conversion = [](const CheckedConversion& c) {
    return Members().Add("name", c.Name).Add("title", c.Title).Raw("files", Array(c.Files, FileJson)).Object();
  };
  return Members()
      .Add("number", static_cast<int64_t>(step.Number))
      .Add("from", step.From)
      .Add("to", step.To)
      .Raw("conversions", Array(step.Conversions, conversion))
      .Object();
}

}  // namespace

std::string ReportJson(const CheckReport& report) {
  auto space = [](const SpaceNeed& s) {
    // An unknown free space goes out as the number -1, where the text report says so in words.
    return Members().Add("path", s.Path).Add("needed", s.Needed).Add("free", s.Free).Object();
  };
  auto problem = [](const CheckProblem& p) {
    return Members()
        .Add("kind", p.Kind)
        .Add("path", p.Path)
        .Add("step", static_cast<int64_t>(p.Step))
        .Add("text", p.Text)
        .Object();
  };
  // The estimate is written even when no steps are pending, while the text report shows a duration
  // only with steps.
  const DurationEstimate& e = report.Estimate;
  const std::string estimate = Members()
                                   .Add("legacyPasswords", e.LegacyPasswords)
                                   .Add("nanosecondsPerDerivation", e.NanosecondsPerDerivation)
                                   .Add("bytesToWrite", e.BytesToWrite)
                                   .Add("slowWriteRate", e.SlowWriteRate)
                                   .Add("fastWriteRate", e.FastWriteRate)
                                   .Add("lowMilliseconds", e.LowMilliseconds)
                                   .Add("highMilliseconds", e.HighMilliseconds)
                                   .Add("engine", e.Engine)
                                   .Add("workers", static_cast<int64_t>(e.Workers))
                                   .Add("syncs", e.Syncs)
                                   .Add("fastSyncMicroseconds", e.FastSyncMicroseconds)
                                   .Add("slowSyncMicroseconds", e.SlowSyncMicroseconds)
                                   .Object();
  Members doc;
  doc.Add("directory", report.Directory);
  // The key "error" exists only when there is an error. The members after it are written in either
  // case, so a reader finds the same keys after a failed check, holding whatever the report has.
  if (!report.Error.empty()) doc.Add("error", report.Error);
  doc.Add("dataVersion", report.DataVersion)
      .Add("latestVersion", report.LatestVersion)
      .Add("rootPath", report.RootPath)
      .Add("dataPath", report.DataPath)
      .Add("configSize", report.ConfigSize)
      .Raw("steps", Array(report.Steps, StepJson))
      .Raw("space", Array(report.Space, space))
      .Raw("estimate", estimate)
      .Raw("undo", Members()
                       .Add("present", report.Undo.Present)
                       .Add("made", report.Undo.Made)
                       .Add("from", report.Undo.From)
                       .Add("to", report.Undo.To)
                       .Add("bytes", report.Undo.Bytes)
                       .Object())
      .Raw("verified", Members()
                           .Add("done", report.Verified.Done)
                           .Add("recordFiles", report.Verified.RecordFiles)
                           .Add("users", report.Verified.Users)
                           .Add("fileAreas", report.Verified.FileAreas)
                           .Add("indexKeys", report.Verified.IndexKeys)
                           .Add("themes", report.Verified.Themes)
                           .Object())
      .Raw("problems", Array(report.Problems, problem))
      .Raw("notes", Array(report.Notes, [](const std::string& n) { return Quoted(n); }))
      .Add("summary", report.Summary)
      .Add("exitCode", static_cast<int64_t>(report.ExitCode));
  return doc.Object() + "\n";
}

}  // namespace tarpon
