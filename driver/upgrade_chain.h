// The upgrade chain: one table of steps, each with its guard versions, its conversions and the
// rule that decides its stamp, read by one loop.
//
// The steps are tested once each, in order, in a single pass; each guard compares the current
// in-memory DataVersion, so a step that stamps opens the next step's guard in the same run.
#ifndef TARPON_DRIVER_UPGRADE_CHAIN_H_
#define TARPON_DRIVER_UPGRADE_CHAIN_H_

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "installation/config_header.h"
#include "installation/conversion.h"
#include "installation/run_context.h"
#include "installation/upgrade_steps.h"
#include "platform/platform.h"

namespace tarpon {

struct CommandLine;

constexpr const char* kProgramNotice = "Converts the data files of an installation to the current revision";

// The procedures the chain calls, one for every conversion. Tests fill them with recording
// stand-ins; the chain refuses a set with a conversion left empty.
class Conversions {
 public:
  ConversionFn& operator[](Conversion c) { return fns_[static_cast<size_t>(c)]; }
  const ConversionFn& operator[](Conversion c) const { return fns_[static_cast<size_t>(c)]; }

 private:
  std::array<ConversionFn, kConversionCount> fns_;
};

// The program's real conversions.
Conversions RealConversions();

struct StepWork {
  Conversion Id;
  ConversionFn Run;
};

struct UpgradeStep {
  int Number = 0;
  std::vector<std::string> Guards;  // DataVersion values that start this step
  // The files the definition requires, checked before any work; false ends the program with
  // exit code 1 (it printed why).
  std::function<bool(const RunContext&)> Precondition;
  std::vector<StepWork> Work;
  // Examined: the work runs only while every call before returned true, and the finish and
  // stamp happen only when all returned true. Otherwise every call runs and the step stamps.
  bool Examined = false;
  std::vector<std::string> FailureLines;  // printed when an examined step fails
  std::function<void(const RunContext&)> Finish;  // the file swaps the definition declares
  // The data files the swaps replace, erase or move away, announced to the journal before the
  // work so that their saves need one sync.
  std::vector<std::string> Swapped;
  std::string Stamp;
};

struct UpgradeChain {
  std::vector<UpgradeStep> Steps;
  // PASSWORD mode: the work (examined like a step) and the finish, without a stamp.
  UpgradeStep PasswordMode;
};

// The table of steps over the given procedures. Ends the program (a programming error) when a
// conversion has none.
UpgradeChain BuildUpgradeChain(const Conversions& conversions);

// Sets DataVersion in the run's header and writes the 9 bytes of the field at position 0 of
// tarpon.dat in the current directory, through files. Everything noted in files is made durable
// first, and the stamp after: the status is the failure of either barrier (a failed first one
// stamps nothing); the write itself is not examined.
IoStatus StampDataVersion(Files& files, RecConfigHeader& header, const std::string& version);

// Runs the program with its command-line arguments (argv[0] is the program name) from the
// current directory, reporting on out. Returns the exit code.
int RunUpdater(Platform& platform, const UpgradeChain& chain, int argc, const char* const* argv, Console& out);

// The program's banner: a blank line, its name and notice, a blank line.
void PrintBanner(Console& out);

// A run, undo or forget-undo of the installation in the current directory as the command line
// asks, from the start-up checks to the closing block (the banner printed before). Returns the
// exit code. A dry run calls it inside its overlay.
int RunInstallation(Platform& platform, const UpgradeChain& chain, const CommandLine& line, Console& out);

}  // namespace tarpon

#endif  // TARPON_DRIVER_UPGRADE_CHAIN_H_
