// Rendering theme.ini and reducing a full prompt file against the default set.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_platform.h"
#include "theme/prompts.h"
#include "theme/theme_ini.h"

#include "platform/platform.h"

namespace {

void WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string PromptText(char variant) {
  std::string text = "; prompts\r\n";
  for (int n = 0; n < 555; ++n) {
    std::string number = std::to_string(n);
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
    WriteWhole(dir + "prompts.txt", theme);
    state.ResumeTiming();
    tarpon::ConvertThemePrompts(files, dir + "prompts.dat", dir + "prompts.txt");
  }
  for (const char* name : {"prompts.dat", "prompts.txt", "prompts.bak"}) unlink((dir + name).c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_ConvertThemePrompts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
