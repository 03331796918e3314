// Helpers shared by the fuzz harnesses: fixed-size records cut from the fuzzer's bytes, a
// private scratch directory per process, and a console that keeps the program's output off the
// terminal.
#ifndef TARPON_FUZZ_FUZZ_SUPPORT_H_
#define TARPON_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "support/console.h"

namespace tarpon::fuzz {

// The platform of the harnesses, which they hand to what they run: a POSIX one that skips
// syncs and retry pauses. They change nothing a decoder or a run decides, and each would cost
// milliseconds.
Platform& HarnessPlatform();

// The first size bytes of the input, zero-filled past its end: the record a damaged file of
// that layout would hand to its decoder.
std::vector<uint8_t> RecordFrom(const uint8_t* data, size_t size, size_t recordSize, size_t offset = 0);

// The input from offset on as text (empty past the end).
std::string_view TextFrom(const uint8_t* data, size_t size, size_t offset);

// A directory of this process under $TMPDIR, else /dev/shm, else /tmp, created on first use
// and removed when the process ends. Its path ends with "/".
const std::string& ScratchDir();

// Removes everything inside ScratchDir() (not the directory itself).
void ClearScratchDir();

// Writes bytes to path, replacing it. Aborts when it cannot: a harness without its fixture
// would report nothing.
void WriteFileOrDie(const std::string& path, std::string_view bytes);
std::string ReadFileOrEmpty(const std::string& path);

// A console whose output goes to strings that are emptied at each call.
Console& QuietConsole();

// The files of the harnesses, over HarnessPlatform().
Files& ScratchFiles();

// Reports a broken property and aborts, so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what);
inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

}  // namespace tarpon::fuzz

#endif  // TARPON_FUZZ_FUZZ_SUPPORT_H_
