// The benchmarks' own POSIX platform, made once for the process.
#ifndef TARPON_BENCH_BENCH_PLATFORM_H_
#define TARPON_BENCH_BENCH_PLATFORM_H_

#include <memory>

#include "platform/platform.h"

namespace tarpon {

inline Platform& BenchPlatform() {
  static const std::unique_ptr<Platform> posix = NewPosixPlatform();
  return *posix;
}

}  // namespace tarpon

#endif  // TARPON_BENCH_BENCH_PLATFORM_H_
