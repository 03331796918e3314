// The manifest of a rollback journal, as an interrupted run may have left it, torn or damaged.
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "journal/journal_manifest.h"

using namespace tarpon;

namespace {

bool SameRecord(const UndoRecord& a, const UndoRecord& b) {
  return a.Kind == b.Kind && a.First == b.First && a.Second == b.Second &&
         (a.Kind != UndoKind::MakeDir || a.Mode == b.Mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(fuzz::TextFrom(data, size, 0));
  const Manifest manifest = ParseManifest(text);
  fuzz::Check(manifest.Valid || (manifest.Records.empty() && !manifest.Committed),
              "an invalid manifest yielded records");
  // Every record the reader accepts is one the writer writes back as the same line.
  for (const UndoRecord& record : manifest.Records) {
    UndoRecord again;
    fuzz::Check(ParseRecord(RecordLine(record), &again), "a record's own line does not parse");
    if (!SameRecord(record, again)) {
      std::fprintf(stderr, "line written: %s\n", RecordLine(record).c_str());
      fuzz::Fail("a record does not survive its own line");
    }
  }
  std::string back;
  fuzz::Check(Unescape(Escape(text), &back) && back == text, "Escape does not round-trip");
  fuzz::Check(Escape(text).find_first_of(" \n") == std::string::npos, "Escape left a blank or a line feed");
  return 0;
}
