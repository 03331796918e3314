// Test helpers for the record file procedures (an old data file streamed into a ".new" file):
// the empty file case and the error paths, each in a fresh installation.
#ifndef TARPON_TESTS_TESTING_RECORD_FILE_CHECKS_H_
#define TARPON_TESTS_TESTING_RECORD_FILE_CHECKS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "tests/testing/fixtures.h"

namespace tarpon::testing {

// The procedure under test: what runs it, the progress text it prints first, the names of its
// old and new files in the data directory and their record sizes.
struct RecordFileProcedure {
  std::function<bool(const RunContext&)> Update;
  std::string Progress;
  std::string OldName, NewName;
  uint32_t OldSize, NewSize;
};

// Writes an empty old file into install, runs the procedure and expects success, the progress
// text with "Success" and an empty new file.
void ExpectEmptyFileGivesEmptyNewFile(const TempInstallation& install,
                                      const RecordFileProcedure& procedure);

// The text each error path prints after the progress text.
struct RecordFileErrorTexts {
  std::string Missing;  // no old file: nothing to do, which counts as success
  std::string Open, Create, Write, Read;
};

// Runs each error path in a fresh installation whose old file holds oldBytes (two records or
// more): no old file; the old file refused with EACCES; the new file refused likewise; the disk
// full 100 bytes into the second new record; a read error 100 bytes into the second old record.
// Expects failure (success for the missing file), progress plus the path's text, 30 counted
// pauses for each refused open (and none otherwise), no new file left and the old file unchanged.
void ExpectErrorPathsKeepTheOldFile(const RecordFileProcedure& procedure,
                                    const RecordFileErrorTexts& texts,
                                    const std::string& oldBytes);

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_RECORD_FILE_CHECKS_H_
