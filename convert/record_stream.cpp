#include "convert/record_stream.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "installation/run_context.h"
#include "support/console.h"
#include "files/file_io.h"
#include "platform/platform.h"
#include "support/progress.h"
#include "support/strings.h"
#include "support/worker_pool.h"

namespace tarpon {
namespace {

// Records per block: about 64 KiB of old records a read, or 1 MiB where a pool converts them.
int32_t RecordsPerBlock(uint32_t recordSize, bool pooled) {
  uint32_t n = (pooled ? 1u << 20 : 1u << 16) / recordSize;
  return static_cast<int32_t>(n == 0 ? 1 : n);
}

// A stream's pool converts the records of files of at least this size: a smaller file takes a
// few milliseconds on one thread, less than starting the workers costs.
constexpr int64_t kPooledStreamBytes = int64_t{16} << 20;

// The parts a block is converted in on the pool, each with at least kPoolItemBytes of new
// records.
constexpr size_t kPartsPerBlock = 8;

// Converts the block's records, in parts on pool when there is one; false when a record's
// conversion failed (the records after it may have been converted as well).
bool ConvertBlock(const RecordStream& s, WorkerPool* pool, const uint8_t* oldBlock, uint8_t* newBlock,
                  int32_t records) {
  const auto convert = [&](size_t first, size_t end) {
    for (size_t i = first; i < end; ++i) {
      if (!s.Convert(oldBlock + i * s.OldSize, newBlock + i * s.NewSize)) return false;
    }
    return true;
  };
  const size_t n = static_cast<size_t>(records);
  const size_t parts = std::min(kPartsPerBlock, n * s.NewSize / kPoolItemBytes);
  if (pool == nullptr || parts < 2) return convert(0, n);
  std::atomic<bool> ok{true};
  WorkerPool::Job job;
  pool->Submit(job, parts, [&](size_t part) {
    if (!convert(n * part / parts, n * (part + 1) / parts)) ok = false;
  });
  pool->Wait(job);
  return ok;
}

// Ends a failed stream after both files were opened: the incomplete new file goes.
StreamOutcome Abandon(FileHandle& in, FileHandle& out, StreamOutcome outcome) {
  (void)CloseFile(in);
  (void)CloseFile(out);
  (void)EraseFile(out.Fs, out.Name);
  return outcome;
}

// Copies every whole record of in through convert into out; failure receives the status of a
// failed read or write.
StreamOutcome CopyRecords(const RecordStream& s, FileHandle& in, FileHandle& out, IoStatus& failure) {
  int64_t size = -1;
  (void)FileSizeBytes(in, size);
  WorkerPool* pool = size >= kPooledStreamBytes ? s.Pool : nullptr;
  const int32_t perBlock = RecordsPerBlock(s.OldSize, pool != nullptr);
  std::vector<uint8_t> oldBlock(static_cast<size_t>(perBlock) * s.OldSize);
  std::vector<uint8_t> newBlock(static_cast<size_t>(perBlock) * s.NewSize);
  std::optional<ProgressLine> progress;
  if (s.ProgressConsole != nullptr && size > 0) {
    progress.emplace(*s.ProgressConsole, s.Progress, "records", static_cast<uint64_t>(size) / s.OldSize);
  }
  uint64_t done = 0;
  for (;;) {
    int32_t read = 0, written = 0;
    // A block is a safe point: a stop ends the stream, and the run undoes its step.
    if (in.Fs.System().StopSignal() != 0) return StreamOutcome::Interrupted;
    failure = ReadRetry(in, oldBlock.data(), perBlock, read);
    if (!failure.ok()) return StreamOutcome::ReadFailed;
    if (read == 0) return StreamOutcome::Done;
    std::fill(newBlock.begin(), newBlock.begin() + static_cast<ptrdiff_t>(read) * s.NewSize, 0);
    if (!ConvertBlock(s, pool, oldBlock.data(), newBlock.data(), read)) return StreamOutcome::ConvertFailed;
    failure = WriteRetry(out, newBlock.data(), read, written);
    if (!failure.ok() || written != read) return StreamOutcome::WriteFailed;
    done += static_cast<uint64_t>(read);
    if (progress) progress->Update(done);
    if (read < perBlock) return StreamOutcome::Done;  // at most a partial record is left
  }
}

}  // namespace

StreamOutcome StreamRecords(Files& files, const RecordStream& s, IoStatus* failure) {
  IoStatus ignored;
  IoStatus& status = failure != nullptr ? *failure : ignored;
  FileHandle in(files, s.OldPath);
  status = OpenRetry(in, static_cast<uint16_t>(s.OldSize), SharedReadWrite);
  if (!status.ok()) {
    return status.code() == kIoFileNotFound ? StreamOutcome::OldMissing : StreamOutcome::OldNotOpened;
  }
  FileHandle out(files, s.NewPath);
  status = CreateRetry(out, static_cast<uint16_t>(s.NewSize), SharedReadWrite);
  if (!status.ok()) {
    (void)CloseFile(in);
    return StreamOutcome::NewNotCreated;
  }
  const StreamOutcome copied = CopyRecords(s, in, out, status);
  if (copied != StreamOutcome::Done) return Abandon(in, out, copied);
  (void)CloseFile(in);
  status = CloseFile(out);
  if (!status.ok()) {
    (void)EraseFile(files, out.Name);
    return StreamOutcome::WriteFailed;
  }
  if (s.ReplaceOld) {
    (void)EraseFile(files, in.Name);
    (void)MoveFileOver(files, out.Name, in.Name);
  }
  return StreamOutcome::Done;
}

bool ConvertRecordFile(const RunContext& run, const RecordFileConversion& c) {
  Console& out = run.Out();
  out.Print(c.Progress);
  RecordStream stream;
  stream.OldPath = ShortCat({run.Paths().DataPath(), c.OldName});
  stream.NewPath = ShortCat({run.Paths().DataPath(), c.NewName});
  stream.OldSize = c.OldSize;
  stream.NewSize = c.NewSize;
  stream.Convert = c.Convert;
  std::optional<WorkerPool> pool;
  if (c.Stateless) stream.Pool = &pool.emplace(WindowWorkers(run.System(), run.PasswordJobs()));
  stream.ProgressConsole = &out;
  stream.Progress = "Converting " + c.OldName;
  IoStatus failure;
  const StreamOutcome outcome = StreamRecords(run.Fs(), stream, &failure);
  switch (outcome) {
    case StreamOutcome::Done: out.PrintLine("Success"); break;
    case StreamOutcome::OldMissing: out.PrintLine(c.MissingText); break;
    case StreamOutcome::OldNotOpened: out.PrintLine(c.OpenFailText); break;
    case StreamOutcome::NewNotCreated: PrintFailure(out, c.CreateFailText, failure); break;
    case StreamOutcome::ReadFailed: out.PrintLine("UNABLE TO READ " + UpperText(c.OldName)); break;
    case StreamOutcome::WriteFailed: PrintFailure(out, "UNABLE TO WRITE " + UpperText(c.NewName), failure); break;
    case StreamOutcome::ConvertFailed: out.PrintLine(c.ConvertFailText); break;
    case StreamOutcome::Interrupted: break;  // the run says so when it ends
  }
  return outcome == StreamOutcome::Done || outcome == StreamOutcome::OldMissing;
}

}  // namespace tarpon
