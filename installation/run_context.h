// What a conversion is handed: the installation it works on, the console it reports on, the
// source of the password salts, and how many workers may derive password keys. The driver makes
// one for its run and tests make their own, so no conversion prints to, or draws salts from,
// process-wide state.
#ifndef TARPON_INSTALLATION_RUN_CONTEXT_H_
#define TARPON_INSTALLATION_RUN_CONTEXT_H_

#include <utility>

#include "installation/installation.h"
#include "support/console.h"
#include "crypto/salt_source.h"

namespace tarpon {

class RunContext {
 public:
  // passwordJobs: the workers deriving password keys, 1 to 1024; 0 means one per processor the
  // program may run on.
  RunContext(Installation paths, Console& console, SaltSource& salts, unsigned passwordJobs = 0)
      : paths_(std::move(paths)), console_(&console), salts_(&salts), passwordJobs_(passwordJobs) {}

  const Installation& Paths() const { return paths_; }
  Console& Out() const { return *console_; }
  SaltSource& Salts() const { return *salts_; }
  unsigned PasswordJobs() const { return passwordJobs_; }

 private:
  Installation paths_;
  Console* console_;
  SaltSource* salts_;
  unsigned passwordJobs_;
};

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_RUN_CONTEXT_H_
