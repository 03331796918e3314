// The report for the operator: the installation, the pending steps with their files, the disk
// space, the problems, the notes and the summary line, in that order.
#include <string>

#include "check/preflight.h"
#include "support/strings.h"

namespace tarpon {
namespace {

std::string Plural(int64_t n, const char* one, const char* many) {
  return IntToText(n) + " " + (n == 1 ? one : many);
}

std::string FileDetails(const CheckedFile& f) {
  std::string text;
  if (f.Files != 1 || f.Directories) {
    text = f.Directories ? Plural(f.Files, "directory", "directories") : Plural(f.Files, "file", "files");
    text += " (" + IntToText(f.Present) + " present)";
    if (f.Present == 0) return text;
    text += ", ";
  } else if (f.Present == 0) {
    return "missing";
  }
  text += Plural(f.Bytes, "byte", "bytes");
  if (f.RecordSize != 0) {
    text += ", " + Plural(f.Records, "record", "records") + " of " + IntToText(f.RecordSize);
    if (f.TrailingBytes != 0) text += ", " + Plural(f.TrailingBytes, "trailing byte", "trailing bytes");
  }
  if (f.Predicted) text += " (as the run writes it)";
  return text;
}

std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void AddSteps(const CheckReport& report, std::string& out) {
  for (const CheckedStep& step : report.Steps) {
    out += "\nStep " + IntToText(step.Number) + ": " + step.From + " -> " + step.To + "\n";
    for (const CheckedConversion& conversion : step.Conversions) {
      out += "  " + conversion.Name + "\n";
      for (const CheckedFile& f : conversion.Files) {
        out += "    " + Padded(f.Access, 7) + f.Name + ": " + FileDetails(f) + "\n";
      }
    }
  }
}

void AddList(const char* title, const std::vector<std::string>& lines, std::string& out) {
  if (lines.empty()) return;
  out += std::string("\n") + title + "\n";
  for (const std::string& line : lines) out += "  " + line + "\n";
}

}  // namespace

std::string ReportText(const CheckReport& report) {
  std::string out = "tarpon-check: " + report.Directory + "\n";
  if (!report.Error.empty()) return out + "Error: " + report.Error + "\n";
  out += "Data version......: " + report.DataVersion + " (latest " + report.LatestVersion + ")\n";
  out += "Root path.........: " + report.RootPath + "\n";
  out += "Data path.........: " + report.DataPath + "\n";
  AddSteps(report, out);
  std::vector<std::string> space, problems;
  for (const SpaceNeed& need : report.Space) {
    space.push_back(need.Path + ": " + Plural(need.Needed, "byte", "bytes") + " needed, " +
                    (need.Free < 0 ? std::string("free space unknown") : IntToText(need.Free) + " free"));
  }
  for (const CheckProblem& p : report.Problems) {
    problems.push_back("[" + p.Kind + "] " + (p.Step != 0 ? "step " + IntToText(p.Step) + ": " : "") + p.Text);
  }
  AddList("Disk space", space, out);
  AddList("Problems", problems, out);
  AddList("Notes", report.Notes, out);
  return out + "\nSummary: " + report.Summary + "\n";
}

}  // namespace tarpon
