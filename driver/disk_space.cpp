/*
 * Refuses a run that the disk cannot hold, by comparing the needs PendingSpaceNeeds reports with
 * the free space beside them. CheckFreeSpace gathers the needs and prints; SpaceRefusal only
 * builds the text.
 */
#include "driver/disk_space.h"

#include "platform/platform.h"
#include "support/strings.h"

namespace tarpon {
namespace {

constexpr int64_t kMegabyte = 1'000'000;

// Rounding need up and free space down keeps the shortfall at 1 MB or more: 1,500,001 bytes needed
// with 1,500,000 free reads as 2 against 1.
int64_t MegabytesUp(int64_t bytes) { return (bytes + kMegabyte - 1) / kMegabyte; }
int64_t MegabytesDown(int64_t bytes) { return bytes / kMegabyte; }

const SpaceNeed* OnSameFileSystem(const std::vector<SpaceNeed>& needs, const std::string& path) {
  for (const SpaceNeed& need : needs) {
    if (need.Path == path) return &need;
  }
  return nullptr;
}

}  // namespace

std::string SpaceRefusal(const std::vector<SpaceNeed>& needs, const std::vector<SpaceNeed>& withoutUndo) {
  for (const SpaceNeed& need : needs) {
    // A negative Free means unknown and does not hold the run back.
    if (need.Free < 0 || need.Free >= need.Needed) continue;
    const int64_t needed = MegabytesUp(need.Needed), free = MegabytesDown(need.Free);
    std::string text = "Not enough free space on " + need.Path + " for this run: it needs " + IntToText(needed) +
                       " MB at its peak, " + IntToText(free) + " MB are free. Free " + IntToText(needed - free) +
                       " MB";
    if (!withoutUndo.empty()) {
      const SpaceNeed* lighter = OnSameFileSystem(withoutUndo, need.Path);
      text += ", or run with --no-undo (it needs " + IntToText(lighter != nullptr ? MegabytesUp(lighter->Needed) : 0) +
              " MB)";
    }
    return text;
  }
  return "";
}

int CheckFreeSpace(Platform& platform, Console& out, bool keepUndo) {
  // Named by its absolute path, as the operator finds it.
  std::string here = ".";
  if (platform.RealPath(".", &here) != 0) here = ".";
  const std::vector<SpaceNeed> needs = PendingSpaceNeeds(platform, here, keepUndo);
  std::vector<SpaceNeed> withoutUndo;
  // The first SpaceRefusal call is only a probe, so the needs are computed a second time only when
  // a refusal is certain.
  if (keepUndo && !SpaceRefusal(needs, {}).empty()) withoutUndo = PendingSpaceNeeds(platform, here, false);
  const std::string refusal = SpaceRefusal(needs, withoutUndo);
  if (refusal.empty()) return 0;
  out.PrintLine(refusal);
  return 1;
}

}  // namespace tarpon
