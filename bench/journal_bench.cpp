// The journal's cost: a stand-in step that rewrites many record files, run bare and under the
// rollback journal, on the file system of the temporary directory (TMPDIR).
//
// The step converts every file to a ".new" file, erases the old one and moves the new one in
// (the swap of the record conversions), and rewrites a quarter of the files in place (the
// last-read conversion). Journalled, every swap costs a hard link and every in-place rewrite a
// copy, each synced before the change.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_platform.h"
#include "files/file_io.h"
#include "journal/journal.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace tarpon;

constexpr int kFiles = 400;
constexpr size_t kFileBytes = 64 * 1024;

std::string FileName(const std::string& dir, int i, const char* ext) {
  return dir + "f" + std::to_string(i) + ext;
}

void Populate(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string bytes(kFileBytes, 'r');
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(FileName(dir, i, ".dat"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

void WriteAll(FileHandle& f, const std::vector<uint8_t>& bytes) {
  int32_t done = 0;
  (void)WriteRetry(f, bytes.data(), static_cast<int32_t>(bytes.size()), done);
}

void Step(Files& files, const std::string& dir) {
  std::vector<uint8_t> block(kFileBytes);
  for (int i = 0; i < kFiles; ++i) {
    FileHandle in(files, FileName(dir, i, ".dat")), out(files, FileName(dir, i, ".new"));
    int32_t done = 0;
    if (!OpenRetry(in, 1, SharedReadWrite).ok() || !CreateRetry(out, 1, SharedReadWrite).ok()) continue;
    (void)ReadRetry(in, block.data(), static_cast<int32_t>(block.size()), done);
    for (auto& b : block) b ^= 0x20;
    WriteAll(out, block);
    (void)CloseFile(in);
    (void)CloseFile(out);
  }
  for (int i = 0; i < kFiles; ++i) (void)EraseFile(files, FileName(dir, i, ".dat"));
  for (int i = 0; i < kFiles; ++i) (void)MoveFileOver(files, FileName(dir, i, ".new"), FileName(dir, i, ".dat"));
  for (int i = 0; i < kFiles; i += 4) {
    FileHandle f(files, FileName(dir, i, ".dat"));
    if (!OpenRetry(f, 1, SharedReadWrite).ok()) continue;
    WriteAll(f, block);
    (void)CloseFile(f);
  }
}

void BM_RecordFileStep(benchmark::State& state) {
  const bool journalled = state.range(0) != 0;
  const std::string dir = (fs::temp_directory_path() / ("tarpon-journal-bench-" + std::to_string(::getpid()))).string() + "/";
  for (auto _ : state) {
    state.PauseTiming();
    Populate(dir);
    state.ResumeTiming();
    if (!journalled) {
      Files files(BenchPlatform());
      Step(files, dir);
      continue;
    }
    // The journal lives in the installation root, the current directory of a run.
    const fs::path previousDir = fs::current_path();
    fs::current_path(dir);
    Journal journal(BenchPlatform());
    if (!journal.Begin("1.12 A37")) state.SkipWithError("journal could not begin");
    Files files(journal);
    Step(files, dir);
    if (!journal.Commit("1.12 A47")) state.SkipWithError("journal could not commit");
    fs::current_path(previousDir);
  }
  fs::remove_all(dir);
  state.SetLabel(journalled ? "journalled" : "bare");
}
BENCHMARK(BM_RecordFileStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
