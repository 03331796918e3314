// The upgrade chain as data: every step's guards, precondition, conversions, rule, file swaps
// and stamp, in order. The driver runs it; the check reads it to predict a run.
//
// Who replaces a converted file: a conversion whose new file may replace the old one as soon as
// it is complete (the group files and theme.dat through their temporary, the scan files, which
// a later base of the same conversion may read again) replaces it itself. A conversion whose
// new file must wait for the rest of the step (the record files of 1.12 A37, users.dat at
// 1.12 A39 and in the PASSWORD mode: an examined step replaces none of them unless all of its
// work succeeded) leaves it beside the old one as ".new", and the step declares the swap.
//
// The steps are tested once each, in order, in a single pass; each guard compares the current
// in-memory DataVersion, so a step that stamps opens the next step's guard in the same run.
#ifndef TARPON_INSTALLATION_UPGRADE_STEPS_H_
#define TARPON_INSTALLATION_UPGRADE_STEPS_H_

#include <string>
#include <vector>

#include "installation/conversion.h"

namespace tarpon {

constexpr const char* LatestVersion = "1.12 A47";
// The programs' own release, announced by the updater's banner and every program's --version.
constexpr const char* kProgramRelease = "1.12 A48";
constexpr const char* kProgramBanner = "Tarpon BBS Data File Updater v1.12 A48";

// A file of the data directory that must exist before the step starts. When it does not, the
// run prints MissingLine and ends with exit code 1, before any work.
struct RequiredDataFile {
  std::string Name;
  std::string MissingLine;
};

// A file of the data directory moved over another (the rename-or-copy move) at the step's end.
struct DataFileMove {
  std::string From, To;
};

struct StepDefinition {
  int Number = 0;
  std::vector<std::string> Guards;  // DataVersion values that start this step
  std::vector<RequiredDataFile> Requires;
  std::vector<Conversion> Work;
  // Examined: the work runs only while every call before returned true, and the finish and
  // stamp happen only when all returned true. Otherwise every call runs and the step stamps.
  bool Examined = false;
  std::vector<std::string> FailureLines;  // printed when an examined step fails
  // The swaps after the work, when it succeeded as the step judges it: the files of the data
  // directory Erased, in order, then those Moved, in order; results are not examined.
  std::vector<std::string> Erased;
  std::vector<DataFileMove> Moved;
  std::string Stamp;  // empty: the step stamps nothing
};

// The steps of the chain, in order.
const std::vector<StepDefinition>& UpgradeSteps();
// The PASSWORD mode: the password upgrade alone, at 1.12 A40, without a stamp.
const StepDefinition& PasswordModeStep();

// True when version is one of the guards (whole strings, byte for byte).
bool StartsStep(const std::vector<std::string>& guards, const std::string& version);

// The file of the data directory that the step moves onto name at its end, or nullptr.
const std::string* MovedOnto(const StepDefinition& step, const std::string& name);

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_UPGRADE_STEPS_H_
