/*
 * Runs a record file procedure under injected faults and compares its exact output, result, pause
 * count and the files it leaves. The public error check builds a table of paths from the
 * procedure's names and sizes, and ExpectErrorPath takes each through a new installation, so no
 * fault or file carries over to the next.
 */
#include "tests/testing/record_file_checks.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarpon::testing {
namespace {

struct ErrorPath {
  const char* Name;
  bool WithOldFile;
  std::function<void(FaultPlatform&)> Fault;
  std::string Message;
  int ReasonError;  // the error of the new file's failed change, said after the message (0: none)
  bool Result;
  int Pauses;  // refused opens are retried 30 times, the pauses counted, not slept
};

void ExpectErrorPath(const RecordFileProcedure& procedure, const ErrorPath& path,
                     const std::string& oldBytes) {
  SCOPED_TRACE(path.Name);
  TempInstallation install;
  std::string oldPath = install.DataFile(procedure.OldName);
  if (path.WithOldFile) WriteFileBytes(oldPath, oldBytes);
  FaultPlatform fault(Posix());
  Files files(fault);
  path.Fault(fault);
  CaptureOutput out;
  EXPECT_EQ(procedure.Update(Here(files)), path.Result);
  // Only a failed change of the new file adds a reason line; a refused or unreadable old file ends
  // with the message alone.
  const std::string reason =
      path.ReasonError == 0 ? "" : ReasonLine(install.DataFile(procedure.NewName), path.ReasonError);
  EXPECT_EQ(out.Text(), procedure.Progress + path.Message + "\n" + reason);
  EXPECT_EQ(fault.Pauses(), path.Pauses);
  // Holds for the missing old file too: success there creates nothing.
  EXPECT_FALSE(FileExists(install.DataFile(procedure.NewName)));
  if (path.WithOldFile) {
    EXPECT_EQ(ReadFileBytes(oldPath), oldBytes);
  }
}

}  // namespace

void ExpectEmptyFileGivesEmptyNewFile(const TempInstallation& install,
                                      const RecordFileProcedure& procedure) {
  WriteFileBytes(install.DataFile(procedure.OldName), "");
  CaptureOutput out;
  EXPECT_TRUE(procedure.Update(Here()));
  EXPECT_EQ(out.Text(), procedure.Progress + "Success\n");
  EXPECT_EQ(FileSize(install.DataFile(procedure.NewName)), 0);
}

void ExpectErrorPathsKeepTheOldFile(const RecordFileProcedure& procedure,
                                    const RecordFileErrorTexts& texts,
                                    const std::string& oldBytes) {
  const std::string& oldName = procedure.OldName;
  const std::string& newName = procedure.NewName;
  // With records of 200 bytes the limit is 300: the first record passes whole and the fault falls
  // inside the second, which is why oldBytes needs at least two.
  const int64_t writeLimit = procedure.NewSize + 100, readLimit = procedure.OldSize + 100;
  // The lambdas refer to the locals above and are run before this function returns.
  const ErrorPath paths[] = {
      {"missing", false, [](FaultPlatform&) {}, texts.Missing, 0, true, 0},
      {"unopenable", true, [&](FaultPlatform& f) { f.FailOpen(oldName, EACCES); }, texts.Open, 0,
       false, 30},
      {"not creatable", true, [&](FaultPlatform& f) { f.FailOpen(newName, EACCES); },
       texts.Create, EACCES, false, 30},
      {"disk full", true, [&](FaultPlatform& f) { f.FailWritesAfter(newName, writeLimit); },
       texts.Write, ENOSPC, false, 0},
      {"read error", true, [&](FaultPlatform& f) { f.FailReadsAfter(oldName, readLimit); },
       texts.Read, 0, false, 0},
  };
  for (const ErrorPath& path : paths) ExpectErrorPath(procedure, path, oldBytes);
}

}  // namespace tarpon::testing
