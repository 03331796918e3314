// What a conversion is handed: the installation it works on, the file system its calls go
// through (during a step, the step's journal, with the step's barrier), the console it reports
// on, the source of the password salts, and how many workers may derive password keys (the
// conversions that go base by base compute on as many, at most a few). The driver makes
// one for its run and tests make their own, so no conversion prints to, or draws salts from,
// process-wide state.
#ifndef TARPON_INSTALLATION_RUN_CONTEXT_H_
#define TARPON_INSTALLATION_RUN_CONTEXT_H_

#include <utility>

#include "crypto/salt_source.h"
#include "files/files.h"
#include "installation/installation.h"
#include "support/console.h"

namespace tarpon {

class RunContext {
 public:
  // passwordJobs: the workers deriving password keys, 1 to 1024; 0 means one per processor the
  // program may run on.
  RunContext(Installation paths, Files& files, Console& console, SaltSource& salts, unsigned passwordJobs = 0)
      : paths_(std::move(paths)), files_(&files), console_(&console), salts_(&salts), passwordJobs_(passwordJobs) {}

  const Installation& Paths() const { return paths_; }
  Files& Fs() const { return *files_; }
  Platform& System() const { return files_->System(); }
  Console& Out() const { return *console_; }
  SaltSource& Salts() const { return *salts_; }
  unsigned PasswordJobs() const { return passwordJobs_; }

 private:
  Installation paths_;
  Files* files_;
  Console* console_;
  SaltSource* salts_;
  unsigned passwordJobs_;
};

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_RUN_CONTEXT_H_
