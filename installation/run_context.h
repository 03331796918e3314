// What a conversion is handed: the installation it works on, the file system its calls go
// through (during a step, the step's journal, with the step's barrier), the console it reports
// on, the source of the password salts, and how many workers may derive password keys (the
// conversions that go base by base compute on as many, at most a few). The driver makes
// one for its run and tests make their own, so no conversion prints to, or draws salts from,
// process-wide state.
#ifndef TARPON_INSTALLATION_RUN_CONTEXT_H_
#define TARPON_INSTALLATION_RUN_CONTEXT_H_

#include <sys/stat.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/salt_source.h"
#include "files/files.h"
#include "installation/installation.h"
#include "platform/platform.h"
#include "support/console.h"

namespace tarpon {

// What the steps of one run keep for the later ones; the driver makes one for its run. Now the
// PermIndex of every user record in users.dat order, which the last-read and the scan settings
// conversions look users up by, kept with the identity of the file it was read from: a later
// step takes it only while users.dat is still that file, unchanged.
class RunMemory {
 public:
  // The device, inode, size and the modification and change times of a file: a write, a
  // truncation or a replacement changes one of them.
  struct FileIdentity {
    uint64_t Device = 0, Inode = 0;
    int64_t Size = -1, ModifiedSeconds = 0, ModifiedNanoseconds = 0, ChangedSeconds = 0, ChangedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  // The identity of an open file; false when it cannot be had.
  static bool IdentityOf(Platform& platform, int fd, FileIdentity& identity) {
    struct stat st {};
    if (fd < 0 || platform.FileStat(fd, &st) != 0) return false;
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
    return true;
  }
  // The PermIndexes kept for users.dat with that identity, or null.
  const std::vector<int32_t>* UserPermIndexes(const FileIdentity& users) const {
    return kept_ && users == users_ ? &permIndexes_ : nullptr;
  }
  void KeepUserPermIndexes(const FileIdentity& users, std::vector<int32_t> permIndexes) {
    users_ = users;
    permIndexes_ = std::move(permIndexes);
    kept_ = true;
  }

 private:
  bool kept_ = false;
  FileIdentity users_;
  std::vector<int32_t> permIndexes_;
};

class RunContext {
 public:
  // passwordJobs: the workers deriving password keys, 1 to 1024; 0 means one per processor the
  // program may run on.
  // memory: what the run's steps keep for the later ones; null when nothing is kept.
  RunContext(Installation paths, Files& files, Console& console, SaltSource& salts, unsigned passwordJobs = 0,
             RunMemory* memory = nullptr)
      : paths_(std::move(paths)),
        files_(&files),
        console_(&console),
        salts_(&salts),
        passwordJobs_(passwordJobs),
        memory_(memory) {}

  const Installation& Paths() const { return paths_; }
  Files& Fs() const { return *files_; }
  Platform& System() const { return files_->System(); }
  Console& Out() const { return *console_; }
  SaltSource& Salts() const { return *salts_; }
  unsigned PasswordJobs() const { return passwordJobs_; }
  RunMemory* Memory() const { return memory_; }

 private:
  Installation paths_;
  Files* files_;
  Console* console_;
  SaltSource* salts_;
  unsigned passwordJobs_;
  RunMemory* memory_;
};

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_RUN_CONTEXT_H_
