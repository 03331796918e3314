#include "convert/record_stream.h"

#include <vector>

#include "driver/config_header.h"
#include "support/console.h"
#include "support/file_io.h"
#include "support/strings.h"

namespace tarpon {
namespace {

// Records per block: about 64 KiB of old records a read.
int32_t RecordsPerBlock(uint32_t recordSize) {
  uint32_t n = 65536 / recordSize;
  return static_cast<int32_t>(n == 0 ? 1 : n);
}

// Ends a failed conversion after the files were opened: the incomplete new file goes.
bool Abandon(FileHandle& in, FileHandle& out, const std::string& message) {
  CloseFile(in);
  CloseFile(out);
  EraseFile(out.Name);
  PrintLine(message);
  return false;
}

}  // namespace

bool ConvertRecordFile(const RecordFileConversion& c) {
  Print(c.Progress);
  FileHandle in(ShortCat({DataPath(), c.OldName}));
  if (!OpenRetry(in, static_cast<uint16_t>(c.OldSize), FileOpenMode)) {
    bool missing = LastFileError == kIoFileNotFound;
    PrintLine(missing ? c.MissingText : c.OpenFailText);
    return missing;
  }
  FileHandle out(ShortCat({DataPath(), c.NewName}));
  if (!CreateRetry(out, static_cast<uint16_t>(c.NewSize), FileOpenMode)) {
    CloseFile(in);
    PrintLine(c.CreateFailText);
    return false;
  }
  const int32_t perBlock = RecordsPerBlock(c.OldSize);
  std::vector<uint8_t> oldBlock(static_cast<size_t>(perBlock) * c.OldSize);
  std::vector<uint8_t> newBlock(static_cast<size_t>(perBlock) * c.NewSize);
  for (;;) {
    int32_t read = 0, written = 0;
    if (!ReadRetry(in, oldBlock.data(), perBlock, read)) return Abandon(in, out, "UNABLE TO READ " + UpperText(c.OldName));
    if (read == 0) break;
    std::fill(newBlock.begin(), newBlock.begin() + static_cast<ptrdiff_t>(read) * c.NewSize, 0);
    for (int32_t i = 0; i < read; ++i) {
      if (!c.Convert(oldBlock.data() + static_cast<size_t>(i) * c.OldSize,
                     newBlock.data() + static_cast<size_t>(i) * c.NewSize)) {
        return Abandon(in, out, c.ConvertFailText);
      }
    }
    if (!WriteRetry(out, newBlock.data(), read, written) || written != read) {
      return Abandon(in, out, "UNABLE TO WRITE " + UpperText(c.NewName));
    }
    if (read < perBlock) break;  // the end of the file: at most a partial record is left
  }
  CloseFile(in);
  if (CloseFile(out) != kIoSuccess) {
    EraseFile(out.Name);
    PrintLine("UNABLE TO WRITE " + UpperText(c.NewName));
    return false;
  }
  PrintLine("Success");
  return true;
}

}  // namespace tarpon
