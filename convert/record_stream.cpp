#include "convert/record_stream.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "installation/run_context.h"
#include "support/change_failure.h"
#include "support/console.h"
#include "files/file_io.h"
#include "platform/platform.h"
#include "support/progress.h"
#include "support/strings.h"

namespace tarpon {
namespace {

// Records per block: about 64 KiB of old records a read.
int32_t RecordsPerBlock(uint32_t recordSize) {
  uint32_t n = 65536 / recordSize;
  return static_cast<int32_t>(n == 0 ? 1 : n);
}

// Ends a failed stream after both files were opened: the incomplete new file goes.
StreamOutcome Abandon(FileHandle& in, FileHandle& out, StreamOutcome outcome) {
  CloseFile(in);
  CloseFile(out);
  EraseFile(out.Name);
  return outcome;
}

// Copies every whole record of in through convert into out.
StreamOutcome CopyRecords(const RecordStream& s, FileHandle& in, FileHandle& out) {
  const int32_t perBlock = RecordsPerBlock(s.OldSize);
  std::vector<uint8_t> oldBlock(static_cast<size_t>(perBlock) * s.OldSize);
  std::vector<uint8_t> newBlock(static_cast<size_t>(perBlock) * s.NewSize);
  std::optional<ProgressLine> progress;
  const int64_t size = FileSizeBytes(in);
  if (s.ProgressConsole != nullptr && size > 0) {
    progress.emplace(*s.ProgressConsole, s.Progress, "records", static_cast<uint64_t>(size) / s.OldSize);
  }
  uint64_t done = 0;
  for (;;) {
    int32_t read = 0, written = 0;
    // A block is a safe point: a stop ends the stream, and the run undoes its step.
    if (Sys().StopSignal() != 0) return StreamOutcome::Interrupted;
    if (!ReadRetry(in, oldBlock.data(), perBlock, read)) return StreamOutcome::ReadFailed;
    if (read == 0) return StreamOutcome::Done;
    std::fill(newBlock.begin(), newBlock.begin() + static_cast<ptrdiff_t>(read) * s.NewSize, 0);
    for (int32_t i = 0; i < read; ++i) {
      if (!s.Convert(oldBlock.data() + static_cast<size_t>(i) * s.OldSize,
                     newBlock.data() + static_cast<size_t>(i) * s.NewSize)) {
        return StreamOutcome::ConvertFailed;
      }
    }
    if (!WriteRetry(out, newBlock.data(), read, written) || written != read) {
      return StreamOutcome::WriteFailed;
    }
    done += static_cast<uint64_t>(read);
    if (progress) progress->Update(done);
    if (read < perBlock) return StreamOutcome::Done;  // at most a partial record is left
  }
}

}  // namespace

StreamOutcome StreamRecords(const RecordStream& s) {
  FileHandle in(s.OldPath);
  if (!OpenRetry(in, static_cast<uint16_t>(s.OldSize), FileOpenMode)) {
    return LastFileError == kIoFileNotFound ? StreamOutcome::OldMissing : StreamOutcome::OldNotOpened;
  }
  FileHandle out(s.NewPath);
  if (!CreateRetry(out, static_cast<uint16_t>(s.NewSize), FileOpenMode)) {
    CloseFile(in);
    return StreamOutcome::NewNotCreated;
  }
  const StreamOutcome copied = CopyRecords(s, in, out);
  if (copied != StreamOutcome::Done) return Abandon(in, out, copied);
  CloseFile(in);
  if (CloseFile(out) != kIoSuccess) {
    EraseFile(out.Name);
    return StreamOutcome::WriteFailed;
  }
  if (s.ReplaceOld) {
    EraseFile(in.Name);
    MoveFileOver(out.Name, in.Name);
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
  stream.ProgressConsole = &out;
  stream.Progress = "Converting " + c.OldName;
  const StreamOutcome outcome = StreamRecords(stream);
  switch (outcome) {
    case StreamOutcome::Done: out.PrintLine("Success"); break;
    case StreamOutcome::OldMissing: out.PrintLine(c.MissingText); break;
    case StreamOutcome::OldNotOpened: out.PrintLine(c.OpenFailText); break;
    case StreamOutcome::NewNotCreated: PrintFailure(out, c.CreateFailText); break;
    case StreamOutcome::ReadFailed: out.PrintLine("UNABLE TO READ " + UpperText(c.OldName)); break;
    case StreamOutcome::WriteFailed: PrintFailure(out, "UNABLE TO WRITE " + UpperText(c.NewName)); break;
    case StreamOutcome::ConvertFailed: out.PrintLine(c.ConvertFailText); break;
    case StreamOutcome::Interrupted: break;  // the run says so when it ends
  }
  return outcome == StreamOutcome::Done || outcome == StreamOutcome::OldMissing;
}

}  // namespace tarpon
