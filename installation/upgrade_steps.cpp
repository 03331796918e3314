/*
 * Holds the upgrade chain as data, with two lookups over it. Steps are linked by version text: a
 * step's Stamp is a guard of the next one, so an installation at "1.12 A3" enters at step 2,
 * leaves it at "1.12 A19", and so on to "1.12 A47", which no step takes as a guard.
 */
#include "installation/upgrade_steps.h"

namespace tarpon {

const std::vector<StepDefinition>& UpgradeSteps() {
  using enum Conversion;
  // Built on the first call and kept until the program exits, so references into it stay valid. A
  // Stamp must match a following guard character for character or the chain stops there, and it
  // must fit the eight characters of the header's DataVersion, as "1.12 A47" just does.
  static const std::vector<StepDefinition> kSteps = {
      {.Number = 1, .Guards = {"1.10 A11"}, .Work = {LastReadPointers, GroupDataA11, FileListIndexes}, .Stamp = "1.12 A3"},
      {.Number = 2, .Guards = {"1.12 A3"}, .Work = {ThemeDefinitions}, .Stamp = "1.12 A19"},
      {.Number = 3,
       .Guards = {"1.12 A19"},
       .Work = {ScanSettings},
       .Examined = true,
       .FailureLines = {"An error occured during conversion.", "You may need to delete *.scn in the DATA directory",
                        "and MSGS directory"},
       .Stamp = "1.12 A37"},
      {.Number = 4,
       .Guards = {"1.12 A37"},
       .Work = {ConfigA37, UserRecords, FileBaseRecords, MessageBaseRecords, ServerRecords, EventRecords},
       .Examined = true,
       .Erased = {"fbases.dat", "mbases.dat", "users.dat", "event.dat", "servers.dat"},
       .Moved = {{"fbases.new", "fbases.dat"},
                 {"mbases.new", "mbases.dat"},
                 {"users.new", "users.dat"},
                 {"event.new", "event.dat"},
                 {"servers.new", "servers.dat"}},
       .Stamp = "1.12 A39"},
      {.Number = 5,
       .Guards = {"1.12 A39"},
       .Work = {UserPasswords, ConfigA39},
       .Examined = true,
       .Moved = {{"users.new", "users.dat"}},
       .Stamp = "1.12 A40"},
      {.Number = 6,
       .Guards = {"1.12 A40", "1.12 A43"},
       .Requires = {{"prompts.dat", "Copy prompts.dat as detailed in upgrade instructions"}},
       .Work = {MigrateThemes},
       .Erased = {"default.bak"},
       .Stamp = "1.12 A44"},
      {.Number = 7, .Guards = {"1.12 A44"}, .Work = {ConfigAndGroupsA44}, .Stamp = "1.12 A46"},
      {.Number = 8, .Guards = {"1.12 A46"}, .Work = {ConfigA46}, .Examined = true, .Stamp = "1.12 A47"},
  };
  return kSteps;
}

const StepDefinition& PasswordModeStep() {
  static const StepDefinition kPasswordMode{.Number = 0,
                                            .Guards = {"1.12 A40"},
                                            .Work = {Conversion::UserPasswords},
                                            .Examined = true,
                                            .Moved = {{"users.new", "users.dat"}}};
  return kPasswordMode;
}

// Compares whole strings, without ordering versions: "1.12 A41" starts no step, though it lies
// between the two guards of step 6. An empty guard list gives false.
bool StartsStep(const std::vector<std::string>& guards, const std::string& version) {
  for (const std::string& guard : guards) {
    if (guard == version) return true;
  }
  return false;
}

// For step 4, "users.dat" gives "users.new"; for step 1, which moves nothing, the result is null.
// The pointer leads into step itself and must not outlive it.
const std::string* MovedOnto(const StepDefinition& step, const std::string& name) {
  for (const DataFileMove& move : step.Moved) {
    if (move.To == name) return &move.From;
  }
  return nullptr;
}

}  // namespace tarpon
