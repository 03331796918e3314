// Rendering theme.ini, reducing a full prompt file against the default set, and copying the
// files of a theme.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_platform.h"
#include "files/file_io.h"
#include "theme/prompts.h"
#include "theme/theme_ini.h"

#include "platform/platform.h"

namespace {

void WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Builds 555 numbered lines in which only every tenth, from 0 to 550, carries the variant. Two
// texts made with different variants therefore differ in 56 lines and agree in 499.
std::string PromptText(char variant) {
  std::string text = "; prompts\r\n";
  for (int n = 0; n < 555; ++n) {
    std::string number = std::to_string(n);
    // Pads the number to three digits, so 7 becomes 007. The subtraction is unsigned, so numbers
    // must stay below 1000.
    text += std::string(3 - number.size(), '0') + number + " |07Prompt text number " + number;
    text += (n % 10 == 0 ? variant : 'x');
    text += std::string(40, '.') + "\r\n";
  }
  return text;
}

void BM_ThemeIniText(benchmark::State& state) {
  tarpon::RecThemeEntry entry;
  for (size_t i = 0; i < entry.Raw.size(); ++i) entry.Raw[i] = static_cast<uint8_t>(i);
  entry.Raw[25] = 20;
  for (auto _ : state) benchmark::DoNotOptimize(tarpon::ThemeIniText(entry));
}
BENCHMARK(BM_ThemeIniText);

void BM_ConvertThemePrompts(benchmark::State& state) {
  char pattern[] = "/tmp/tarpon-bench-XXXXXX";
  const std::string dir = std::string(mkdtemp(pattern)) + "/";
  const std::string theme = PromptText('t');
  tarpon::Files files(tarpon::BenchPlatform());
  WriteWhole(dir + "prompts.dat", PromptText('d'));
  for (auto _ : state) {
    state.PauseTiming();
    // Puts the full theme text back, untimed, so that every pass has the same input and not the
    // result of the pass before.
    WriteWhole(dir + "prompts.txt", theme);
    state.ResumeTiming();
    tarpon::ConvertThemePrompts(files, dir + "prompts.dat", dir + "prompts.txt");
  }
  // rmdir removes only an empty directory, so each file left there must be named in this list.
  // Unlinking a name that does not exist merely fails.
  for (const char* name : {"prompts.dat", "prompts.txt", "prompts.bak"}) unlink((dir + name).c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_ConvertThemePrompts)->Unit(benchmark::kMicrosecond);

// Copies 40 theme files of state.range(0) bytes each into new files of a theme directory, as
// the migration copies a text, menu or script directory (each copy keeping the source's time).
void BM_CopyThemeFiles(benchmark::State& state) {
  char pattern[] = "/tmp/tarpon-bench-XXXXXX";
  const std::string dir = std::string(mkdtemp(pattern)) + "/";
  constexpr int kFiles = 40;
  const size_t size = static_cast<size_t>(state.range(0));
  std::string bytes(size, '\0');
  // The low byte of i * 7 repeats every 256 bytes; the shifted term adds one more every 512, so
  // neighbouring blocks differ: byte 0 is 0 and byte 512 is 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 9));
  for (int i = 0; i < kFiles; ++i) WriteWhole(dir + "s" + std::to_string(i), bytes);
  tarpon::Files files(tarpon::BenchPlatform());
  for (auto _ : state) {
    state.PauseTiming();
    // Removes the previous pass's copies off the clock, so each timed copy creates its target
    // anew. On the first pass there is nothing to remove.
    for (int i = 0; i < kFiles; ++i) unlink((dir + "t" + std::to_string(i)).c_str());
    state.ResumeTiming();
    for (int i = 0; i < kFiles; ++i) {
      const std::string n = std::to_string(i);
      benchmark::DoNotOptimize(tarpon::CopyFileContents(files, dir + "s" + n, dir + "t" + n, true).ok());
    }
  }
  // Counts all 40 files of each iteration: at 4 KiB a file that is 163,840 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(size));
  for (int i = 0; i < kFiles; ++i) {
    unlink((dir + "s" + std::to_string(i)).c_str());
    unlink((dir + "t" + std::to_string(i)).c_str());
  }
  rmdir(dir.c_str());
}
// File sizes of 4 KiB, 64 KiB and 1 MiB; the largest copies 40 MiB per iteration.
BENCHMARK(BM_CopyThemeFiles)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
