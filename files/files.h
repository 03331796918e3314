// The file system as the file primitives see it: the platform their calls go through and what
// the next barrier must make durable (barrier.h).
//
// The driver makes one for each step, over the step's journal, and one over the base platform
// for what it does outside the steps; a step's barrier covers what that step's calls noted.
#ifndef TARPON_FILES_FILES_H_
#define TARPON_FILES_FILES_H_

#include <map>
#include <set>
#include <string>

#include "files/io_status.h"
#include "platform/platform.h"

namespace tarpon {

// What a barrier has to make durable, noted by the file primitives. Ordered sets: a barrier
// syncs in the same order on every run.
struct BarrierNotes {
  // Each written file by the path it is synced under, with the path it was written under,
  // which a failed sync names.
  std::map<std::string, std::string> WrittenFiles;
  std::set<std::string> ChangedDirectories;
  IoStatus Failed;  // the first failed sync since the last ClearBarrierFailure
};

class Files {
 public:
  // undoable: the platform is a step's journal, which can take back every change of the step
  // until its commit, and the step's last barrier comes before that commit. The order in which
  // the step's changes reach the disk then does not matter: the primitives leave making data
  // durable before a rename or erase to that barrier.
  explicit Files(Platform& platform, bool undoable = false) : platform_(platform), undoable_(undoable) {}
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  Platform& System() const { return platform_; }
  BarrierNotes& Notes() { return notes_; }
  bool Undoable() const { return undoable_; }

 private:
  Platform& platform_;
  bool undoable_;
  BarrierNotes notes_;
};

}  // namespace tarpon

#endif  // TARPON_FILES_FILES_H_
