// The file system as the file primitives see it: the platform their calls go through and what
// the next barrier must make durable (barrier.h).
//
// The driver makes one for each step, over the step's journal, and one over the base platform
// for what it does outside the steps; a step's barrier covers what that step's calls noted.
#ifndef TARPON_FILES_FILES_H_
#define TARPON_FILES_FILES_H_

#include <set>
#include <string>

#include "files/io_status.h"
#include "platform/platform.h"

namespace tarpon {

// What a barrier has to make durable, noted by the file primitives. Ordered sets: a barrier
// syncs in the same order on every run.
struct BarrierNotes {
  std::set<std::string> WrittenFiles;
  std::set<std::string> ChangedDirectories;
  IoStatus Failed;  // the first failed sync since the last ClearBarrierFailure
};

class Files {
 public:
  explicit Files(Platform& platform) : platform_(platform) {}
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  Platform& System() const { return platform_; }
  BarrierNotes& Notes() { return notes_; }

 private:
  Platform& platform_;
  BarrierNotes notes_;
};

}  // namespace tarpon

#endif  // TARPON_FILES_FILES_H_
