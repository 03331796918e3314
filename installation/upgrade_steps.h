// The upgrade chain as data: every step's guards, conversions, rule and stamp, in order. The
// driver runs it (adding the file swaps and the precondition of its steps); the check reads it
// to predict a run.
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

struct StepDefinition {
  int Number = 0;
  std::vector<std::string> Guards;  // DataVersion values that start this step
  std::vector<Conversion> Work;
  // Examined: the work runs only while every call before returned true, and the finish and
  // stamp happen only when all returned true. Otherwise every call runs and the step stamps.
  bool Examined = false;
  std::vector<std::string> FailureLines;  // printed when an examined step fails
  std::string Stamp;                      // empty: the step stamps nothing
};

// The steps of the chain, in order.
const std::vector<StepDefinition>& UpgradeSteps();
// The PASSWORD mode: the password upgrade alone, at 1.12 A40, without a stamp.
const StepDefinition& PasswordModeStep();

// True when version is one of the guards (whole strings, byte for byte).
bool StartsStep(const std::vector<std::string>& guards, const std::string& version);

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_UPGRADE_STEPS_H_
