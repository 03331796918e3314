// Steps 1 (last-read pointers, group files, file list indexes) and 3 (scan settings) on a
// generated installation of 10,000 users, 500 message bases and 500 file bases. Reports the
// wall time and the number of file opens of each run.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_platform.h"
#include "convert/base_layouts.h"
#include "convert/file_list_index.h"
#include "convert/groups.h"
#include "convert/last_read.h"
#include "convert/scan_settings.h"
#include "convert/user_layout.h"
#include "files/file_io.h"
#include "installation/config_header.h"
#include "installation/installation.h"
#include "support/console.h"
#include "platform/platform.h"
#include "support/record.h"

namespace tarpon {
namespace {

// Together these sizes fix the work of a run: 500 message bases with 40 last-read records each
// make 20,000 records, and 500 file bases with 30 entries each make 15,000.
constexpr int kUsers = 10000;
constexpr int kMessageBases = 500;
constexpr int kFileBases = 500;
constexpr int kLastReadPerBase = 40;
constexpr int kFilesPerArea = 30;

// Passes calls on to BenchPlatform() and counts the opens made through it. The count goes up
// before the call is forwarded, so an open that fails is counted too.
class OpenCounter : public ForwardingPlatform {
 public:
  OpenCounter() : ForwardingPlatform(BenchPlatform()) {}
  int Open(const std::string& p, int f, mode_t m) override {
    ++opens;
    return ForwardingPlatform::Open(p, f, m);
  }
  int64_t opens = 0;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream truncates an existing file and closes at the end of this statement, so the bytes
  // are handed over before a step opens the path.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint8_t* Raw(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// A temporary installation, installed in the header, removed at the end.
class Installation {
 public:
  Installation() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/early_chain_bench.XXXXXX";
    root_ = std::string(mkdtemp(pattern)) + "/";
    std::filesystem::create_directories(Data());
    std::filesystem::create_directories(Msgs());
    PutString(header_.Raw.data(), header_layout::DataPath, Data());
    PutString(header_.Raw.data(), header_layout::RootPath, root_);
  }
  ~Installation() { std::filesystem::remove_all(root_); }
  // The run a step is handed: the installation and its files, its output collected and dropped.
  RunContext Run(Files& files) { return RunContext(Paths(), files, console_, salts_); }
  // The installation the header names.
  tarpon::Installation Paths() const { return tarpon::Installation(header_); }
  std::string Data() const { return root_ + "data/"; }
  std::string Msgs() const { return root_ + "msgs/"; }

  // Writes the whole set of files again, so each iteration starts from the same input whatever the
  // step did to these files before. The generator is seeded with 1 on every call and drawn from in
  // a fixed order, message bases first, so the contents repeat exactly.
  void Generate() {
    std::mt19937 random(1);
    std::string users(static_cast<size_t>(kUsers) * kUserRecordSize, '\0');
    // Only the first four bytes of each record are set and the rest stays zero: record 3 starts at
    // 3 * kUserRecordSize and holds 100003.
    for (int i = 0; i < kUsers; ++i) StoreI32(Raw(users) + i * kUserRecordSize, 100000 + i);
    WriteFile(Data() + "users.dat", users);
    std::string mbases, fbases;
    for (int b = 0; b < kMessageBases; ++b) mbases += MessageBase(b, random);
    for (int b = 0; b < kFileBases; ++b) fbases += FileBase(b, random);
    WriteFile(Data() + "mbases.dat", mbases);
    WriteFile(Data() + "fbases.dat", fbases);
    WriteFile(Data() + "groups_g.dat", std::string(63 * 20, '\x03'));
    WriteFile(Data() + "groups_f.dat", std::string(63 * 20, '\x03'));
  }

 private:
  std::string MessageBase(int b, std::mt19937& random) {
    const std::string name = "mb" + std::to_string(b);
    std::string r(legacy_message_area::kSize, '\0');
    PutString(Raw(r), legacy_message_area::Path, Msgs());
    PutString(Raw(r), legacy_message_area::FileName, name);
    // The defaults cycle through 0, 1 and 2 over the bases, so base 4 gets 1.
    Put8(Raw(r), legacy_message_area::ScanDefault1, static_cast<uint8_t>(b % 3));
    std::string jlr(kLastReadPerBase * 16, '\0');
    // Each record takes 16 bytes, with a value from 1 to 10,000 at offset 4. The same value can be
    // drawn twice within a base.
    for (int i = 0; i < kLastReadPerBase; ++i) StoreI32(Raw(jlr) + i * 16 + 4, 1 + random() % kUsers);
    WriteFile(Msgs() + name + ".jlr", jlr);
    // Two bytes per user, 20,000 in all; the scan file of a file base takes five per user, 50,000.
    WriteFile(Msgs() + name + ".scn", std::string(static_cast<size_t>(kUsers) * 2, '\x01'));
    return r;
  }
  std::string FileBase(int b, std::mt19937& random) {
    const std::string name = "fb" + std::to_string(b);
    std::string r(legacy_file_area::kSize, '\0');
    PutString(Raw(r), legacy_file_area::FileName, name);
    Put8(Raw(r), legacy_file_area::ScanDefault, static_cast<uint8_t>(b % 3));
    std::string dir;
    for (int i = 0; i < kFilesPerArea; ++i) {
      std::string e(121, '\0');
      PutString(Raw(e), StringField(0, 120), "file" + std::to_string(random() % 100000) + ".zip");
      dir += e;
    }
    WriteFile(Data() + name + ".dir", dir);
    WriteFile(Data() + name + ".scn", std::string(static_cast<size_t>(kUsers) * 5, '\x01'));
    return r;
  }

  std::string root_;
  RecConfigHeader header_;
  // Must stay declared above console_, whose initializer takes their addresses: members are built
  // in declaration order and destroyed in reverse.
  std::string output_, errors_;
  Console console_{BenchPlatform(), &output_, &errors_};
  SaltSource salts_{BenchPlatform()};
};

// Times one step on a freshly generated installation. Generating the files and building the
// platform objects happen while the clock is stopped, so only the step itself is measured.
template <typename Step>
void RunStep(benchmark::State& state, Step step) {
  Installation inst;
  int64_t opens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    inst.Generate();
    // New for each iteration, so the count starts at zero. It is declared before files, which
    // refers to it and must be destroyed first.
    OpenCounter counter;
    Files files(counter);
    state.ResumeTiming();
    step(inst.Run(files));
    state.PauseTiming();
    // Overwritten and not added up: the reported figure is the opens of the last iteration.
    opens = counter.opens;
    state.ResumeTiming();
  }
  state.counters["opens"] = static_cast<double>(opens);
}

// The second counter is worked out, not measured. It swaps one users.dat open for 20,000, so 3,000
// counted opens would give 22,999. RunStep must have set "opens" before it is read here.
void BM_Step1_LastReadGroupsIndexes(benchmark::State& state) {
  RunStep(state, [](const RunContext& run) {
    UpdateLastReadPointers(run);
    UpdateGroupDataA11(run);
    CreateFileListIndexes(run);
  });
  // One users.dat open per last-read record where every record is looked up separately.
  state.counters["opens_per_record_lookup"] =
      static_cast<double>(state.counters["opens"]) - 1 + kMessageBases * kLastReadPerBase;
}

// The comparison figure is again arithmetic: the 1,000 opens of old scan files, one per base, are
// replaced by 1,000 * 10,000, so 5,000 counted opens would give 10,004,000.
void BM_Step3_ScanSettings(benchmark::State& state) {
  RunStep(state, [](const RunContext& run) { benchmark::DoNotOptimize(UpdateScanSettings(run)); });
  // One old scan file open per user and base where every user is read separately.
  state.counters["opens_per_user_read"] = static_cast<double>(state.counters["opens"]) -
                                           (kMessageBases + kFileBases) +
                                           static_cast<double>(kMessageBases + kFileBases) * kUsers;
}

// The work of one message base in the step, without its file writes: its old scan file loaded
// once and the new record of every user built by the rule the step runs.
void BM_NewEntriesOfOneBase(benchmark::State& state) {
  Installation inst;
  inst.Generate();
  // Repeats by hand the fields MessageBase() fills for base 1, including its default of 1 % 3 = 1,
  // so the record matches the mb1.scn that Generate() wrote.
  std::string base(legacy_message_area::kSize, '\0');
  PutString(Raw(base), legacy_message_area::Path, inst.Msgs());
  PutString(Raw(base), legacy_message_area::FileName, "mb1");
  Put8(Raw(base), legacy_message_area::ScanDefault1, 1);
  Files files(BenchPlatform());
  UserIndex users;
  // An error set before the loop makes the loop below run no iterations.
  if (!users.LoadFrom(files, inst.Paths())) state.SkipWithError("users.dat could not be read");
  std::vector<uint8_t> oldEntries;
  // Sized once for all users, outside the loop, so its allocation is not timed.
  std::vector<uint8_t> out(users.Count() * message_scan_a19::kSize);
  for (auto _ : state) {
    // The load is inside the timed loop, so the figure covers reading the file as well as building
    // the entries.
    if (!LoadOldScanEntries(files, inst.Msgs() + "mb1.scn", message_scan_old::kSize, users.Count(), oldEntries)) {
      state.SkipWithError("mb1.scn could not be read");
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      break;
    }
    BuildMessageEntries(Raw(base), users, oldEntries, 0, users.Count(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// The fixed count keeps the library from repeating the costly untimed Generate() while it searches
// for one. Real time is used because processor time would leave out waiting on files.
BENCHMARK(BM_Step1_LastReadGroupsIndexes)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Step3_ScanSettings)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewEntriesOfOneBase)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarpon

BENCHMARK_MAIN();
