// The report for the operator: the installation, the pending steps with their files, the disk
// space, the problems, the notes and the summary line, in that order.
#include <string>
#include <utility>
#include <vector>

#include "preflight/check_context.h"
#include "preflight/preflight.h"
#include "support/strings.h"

namespace tarpon {

// The line after the summary: the run itself can be tried without risk.
constexpr const char* kDryRunHint =
    "tarpon-update --dry-run runs the upgrade on a private copy-on-write view of this installation";
namespace {

// Sizes and records of what the file or group holds (or will hold, for files written).
std::string Contents(const CheckedFile& f) {
  // With 250 bytes in records of 100 the text is "250 bytes, 2 records of 100, 50 trailing bytes".
  // A record size of 0 marks a file without records, so only the bytes are given.
  std::string text = Plural(f.Bytes, "byte", "bytes");
  if (f.RecordSize != 0) {
    text += ", " + Plural(f.Records, "record", "records") + " of " + IntToText(f.RecordSize);
    if (f.TrailingBytes != 0) text += ", " + Plural(f.TrailingBytes, "trailing byte", "trailing bytes");
  }
  return text;
}

// Files the step writes: how many, how many of them it replaces, and what they will hold.
std::string WrittenDetails(const CheckedFile& f) {
  // A single file is named by its path already and needs no count, but directories are counted
  // even when there is just one, because the bytes belong to the files inside.
  const bool group = f.Files != 1 || f.Directories;
  const char* one = f.Directories ? "directory" : "file";
  const char* many = f.Directories ? "directories" : "files";
  std::string text = group ? Plural(f.ToWrite, one, many) + " to be written" : std::string("to be written");
  if (f.Present != 0) {
    // Present counts what is there before the write: three files to write with one existing reads
    // "3 files to be written (1 there now, replaced)".
    text += group ? " (" + IntToText(f.Present) + " there now, replaced)" : std::string(" (there now, replaced)");
  }
  return text + ", " + Contents(f);
}

std::string FileDetails(const CheckedFile& f) {
  // Written files are handled first because for them a Present of 0 is normal, whereas below it is
  // reported as missing.
  if (f.Access == FileAccess::Write) return WrittenDetails(f);
  const char* later = f.Predicted ? " (as an earlier step of the run leaves it)" : "";
  if (f.Files == 1 && !f.Directories) return f.Present == 0 ? std::string("missing") : Contents(f) + later;
  std::string text = f.Directories ? Plural(f.Files, "directory", "directories") : Plural(f.Files, "file", "files");
  if (f.Present == 0) return text + ", none there";
  // Both counts are unsigned, so this relies on Present not exceeding Files. Five files with three
  // present read "5 files (2 missing)".
  if (f.Present != f.Files) text += " (" + IntToText(f.Files - f.Present) + " missing)";
  return text + ", " + Contents(f) + later;
}

// A duration in words, rounded up (the end of a range) or down (its start, which a run may
// just reach): seconds below two minutes, minutes below two hours, then hours. The number and
// the unit apart, so that a range can name its unit once.
std::pair<int64_t, std::string> Duration(int64_t ms, bool up = true) {
  // Adding 999 before the division rounds up: 1001 ms is 2 seconds as an end and 1 second as a
  // start. The larger units are rounded the same way from this result.
  const int64_t seconds = up ? (ms + 999) / 1000 : ms / 1000;
  // The unit is chosen after rounding, so 119001 ms is 119 seconds rounded down but 120 seconds
  // rounded up, which becomes 2 minutes.
  if (seconds < 120) return {seconds, "second"};
  const int64_t minutes = up ? (seconds + 59) / 60 : seconds / 60;
  if (minutes < 120) return {minutes, "minute"};
  return {up ? (minutes + 59) / 60 : minutes / 60, "hour"};
}

// Expects lowMs not above highMs. The start is rounded down and the end up, so the words never
// promise a narrower range than the numbers.
std::string DurationRange(int64_t lowMs, int64_t highMs) {
  const auto [high, highUnit] = Duration(highMs);
  const std::string highText = Plural(high, highUnit.c_str(), (highUnit + "s").c_str());
  // A start below one second would round down to 0, so only the end is named.
  if (lowMs < 1000) return "up to " + highText;
  const auto [low, lowUnit] = Duration(lowMs, false);
  // Numbers and units must both agree: 120000 ms and 7200000 ms both give the number 2, but as
  // minutes and hours, and read "2 minutes to 2 hours".
  if (low == high && lowUnit == highUnit) return "about " + highText;
  if (lowUnit == highUnit) return IntToText(low) + " to " + highText;
  return Plural(low, lowUnit.c_str(), (lowUnit + "s").c_str()) + " to " + highText;
}

// Milliseconds with one decimal, from nanoseconds.
std::string Milliseconds(int64_t ns) {
  // One tenth of a millisecond is 100000 ns, and adding half of that rounds to the nearest:
  // 1250000 ns gives 13 tenths, "1.3 ms".
  const int64_t tenths = (ns + 50'000) / 100'000;
  return IntToText(tenths / 10) + "." + IntToText(tenths % 10) + " ms";
}

std::vector<std::string> EstimateLines(const DurationEstimate& e) {
  std::vector<std::string> lines;
  // Tested on the high end, so the whole range lies below a second; DurationRange would say "up to
  // 1 second" here.
  lines.push_back(e.HighMilliseconds < 1000 ? std::string("a run should take less than a second")
                                             : "a run should take " + DurationRange(e.LowMilliseconds, e.HighMilliseconds));
  if (e.LegacyPasswords != 0) {
    lines.push_back(Plural(e.LegacyPasswords, "legacy password", "legacy passwords") + " to derive a key for, " +
                    Milliseconds(e.NanosecondsPerDerivation) + " each with the " + e.Engine +
                    " engine as measured on this machine, on " + Plural(e.Workers, "worker", "workers") +
                    " (twice that when it is busy)");
  }
  // The rates are in bytes per second and are cut to whole megabytes of 1000000 bytes.
  lines.push_back(Plural(e.BytesToWrite, "byte", "bytes") + " to write, at " + IntToText(e.SlowWriteRate / 1'000'000) +
                  " to " + IntToText(e.FastWriteRate / 1'000'000) + " MB per second");
  if (e.Syncs != 0) {
    // The fast time keeps two decimals, cut rather than rounded, and each digit is taken
    // separately so that zeros stay: 1234 microseconds give 1.23 and 50 give 0.05. The slow time
    // is cut to whole milliseconds.
    lines.push_back("about " + Plural(e.Syncs, "sync", "syncs") + " of files and directories, at " +
                    IntToText(e.FastSyncMicroseconds / 1000) + "." + std::string(1, char('0' + e.FastSyncMicroseconds % 1000 / 100)) +
                    std::string(1, char('0' + e.FastSyncMicroseconds % 100 / 10)) + " to " +
                    IntToText(e.SlowSyncMicroseconds / 1000) + " ms each");
  }
  return lines;
}

std::string Padded(const std::string& text, size_t width) {
  // Text that fills the column still gets one space, so it cannot run into what follows.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void AddSteps(const CheckReport& report, std::string& out) {
  for (const CheckedStep& step : report.Steps) {
    out += "\nStep " + IntToText(step.Number) + ": " + step.From + " -> " + step.To + "\n";
    for (const CheckedConversion& conversion : step.Conversions) {
      out += "  " + conversion.Title + "\n";
      for (const CheckedFile& f : conversion.Files) {
        // Seven columns hold "update" and one space, which lines up the file names.
        out += "    " + Padded(FileAccessWord(f.Access), 7) + f.Name + ": " + FileDetails(f) + "\n";
      }
    }
  }
}

void AddList(const char* title, const std::vector<std::string>& lines, std::string& out) {
  // Without lines the title is left out too, so callers may pass empty lists freely.
  if (lines.empty()) return;
  out += std::string("\n") + title + "\n";
  for (const std::string& line : lines) out += "  " + line + "\n";
}

}  // namespace

std::string ReportText(const CheckReport& report) {
  std::string out = "Installation......: " + report.Installation + "\n";
  // After an error the report ends here, without versions, steps, summary or hint, as the check
  // could not run.
  if (!report.Error.empty()) return out + "Error: " + report.Error + "\n";
  out += "Data version......: " + report.DataVersion + " (latest " + report.LatestVersion + ")\n";
  out += "Root path.........: " + report.RootPath + "\n";
  out += "Data path.........: " + report.DataPath + "\n";
  AddSteps(report, out);
  std::vector<std::string> space, problems;
  for (const SpaceNeed& need : report.Space) {
    // Any negative Free counts as unknown; 0 is a real value and prints as "0 free".
    space.push_back(need.Path + ": " + Plural(need.Needed, "byte", "bytes") + " needed, " +
                    (need.Free < 0 ? std::string("free space unknown") : IntToText(need.Free) + " free"));
  }
  for (const CheckProblem& p : report.Problems) {
    // Step 0 means the run as a whole and gets no step prefix. Path is not printed here, so Text
    // has to name the file itself.
    problems.push_back("[" + p.Kind + "] " + (p.Step != 0 ? "step " + IntToText(p.Step) + ": " : "") + p.Text);
  }
  AddList("Disk space", space, out);
  if (report.Undo.Present) {
    AddList("Undo data", {"of the run of " + report.Undo.Made + " (" + report.Undo.From + " -> " + report.Undo.To +
                              "): " + Plural(report.Undo.Bytes, "byte", "bytes") + " on disk; tarpon-update --undo "
                              "takes that run back"},
            out);
  }
  // With nothing pending there is no run to time, so the estimate is skipped.
  if (!report.Steps.empty()) AddList("Duration", EstimateLines(report.Estimate), out);
  AddList("Problems", problems, out);
  AddList("Notes", report.Notes, out);
  return out + "\nSummary: " + report.Summary + "\n" + kDryRunHint + "\n";
}

}  // namespace tarpon
