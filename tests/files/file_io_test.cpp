/*
 * Checks the file calls that work through a Files object (open, create, read, write, copy, move,
 * erase), the path helpers, and the directory listing and resolving of the platform beneath. Most
 * tests put a FaultPlatform between Files and the real system; it fails chosen calls with a chosen
 * errno and counts opens, pauses, syncs and write-back advice, so a test can check both the code
 * returned and the effort spent. Faults go by file name and are set before the call they should
 * hit. Written data stays unsynced after its close until an erase, a move or the barrier needs it
 * durable, and the sync tests follow that order step by step.
 */
#include "files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "files/barrier.h"
#include "support/worker_pool.h"
#include "support/strings.h"
#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::FaultPlatform;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// Every test gets a fresh temporary directory, platform and Files, so the counters start at zero
// and a fault set in one test cannot reach the next. The order of the members matters: files_ is
// built over platform_ and must be destroyed before it.
class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
  }
  // Creates path through a handle, writes text and closes it, as a conversion leaves a new file
  // before its barrier: nothing is synced.
  void WriteThroughHandle(const std::string& path, const std::string& text) {
    FileHandle w(files_, path);
    // The record size of 1 makes the count given to WriteRetry a count of bytes. A failed ASSERT
    // leaves this helper but not the test, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(CreateRetry(w, 1, 2).ok());
    int32_t done = 0;
    ASSERT_TRUE(WriteRetry(w, text.data(), static_cast<int32_t>(text.size()), done).ok());
    (void)CloseFile(w);
  }

  TempDir dir_;
  FaultPlatform platform_{testing::Posix()};
  Files files_{platform_};
};

TEST(IoCodeTest, ClassificationTable) {
  // Many errno values share a code: EACCES, EBUSY and EISDIR become 5, while EIO, ENOSPC and EINTR
  // become 101. EXDEV and ELOOP expect their own errno value back as the code.
  const std::pair<int, int32_t> cases[] = {
      {0, 0},         {ENOENT, 2},    {ENAMETOOLONG, 3}, {ENFILE, 4},   {EMFILE, 4},   {EACCES, 5},
      {EBUSY, 5},     {EEXIST, 5},    {EISDIR, 5},       {ENOTDIR, 5},  {ENOTEMPTY, 5}, {EROFS, 5},
      {EBADF, 6},     {EINTR, 101},   {EIO, 101},        {EAGAIN, 101}, {ENOSPC, 101}, {EPIPE, 101},
      {ENOMEM, 217},  {EFAULT, 217},  {EINVAL, 218},     {EXDEV, EXDEV}, {ELOOP, ELOOP},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(IoCodeFromErrno(error), code) << error;
}

TEST_F(FileIoTest, RefusedOpenIsTriedThirtyTimesWithAPauseAfterEach) {
  WriteFileBytes(dir_ / "busy.dat", "x");
  platform_.FailOpen("busy.dat", EACCES);
  FileHandle f(files_, dir_ / "busy.dat");
  // Code 5 is waited out. The pause follows the last attempt too, so 30 opens give 30 pauses, and
  // 3000 ms in total makes 100 ms a pause.
  EXPECT_EQ(OpenRetry(f, 1, SharedReadWrite).code(), 5);
  EXPECT_EQ(platform_.OpensOf("busy.dat"), 30);
  EXPECT_EQ(platform_.Pauses(), 30);
  EXPECT_EQ(platform_.PausedMs(), 3000);
}

TEST_F(FileIoTest, OpenSucceedsWhenTheRefusalEnds) {
  WriteFileBytes(dir_ / "busy.dat", "x");
  // The refusal is limited to 3 opens: attempts 1 to 3 fail and pause, attempt 4 succeeds, hence 4
  // opens and 3 pauses.
  platform_.FailOpen("busy.dat", EBUSY, 3);
  FileHandle f(files_, dir_ / "busy.dat");
  EXPECT_TRUE(OpenRetry(f, 1, SharedReadWrite).ok());
  EXPECT_EQ(platform_.OpensOf("busy.dat"), 4);
  EXPECT_EQ(platform_.Pauses(), 3);
}

TEST_F(FileIoTest, MissingFileFailsAtOnceWithoutPause) {
  FileHandle f(files_, dir_ / "missing.dat");
  // A missing file gives code 2, which ends the call on its first attempt; compare the 30 pauses
  // that code 5 costs above.
  EXPECT_EQ(OpenRetry(f, 1, SharedReadWrite).code(), 2);
  EXPECT_EQ(platform_.Pauses(), 0);
}

TEST_F(FileIoTest, DirectoryIsAccessDeniedAndRetried) {
  FileHandle f(files_, dir_.Path());
  EXPECT_EQ(OpenRetry(f, 1, SharedReadWrite).code(), 5);
  EXPECT_EQ(platform_.Pauses(), 30);
  // The system itself lets a directory be opened for reading, so this second case shows that
  // OpenRetry refuses a directory with code 5 even where the open call would succeed.
  FileHandle r(files_, dir_.Path());
  EXPECT_EQ(OpenRetry(r, 1, kOpenRead).code(), 5);
}

TEST_F(FileIoTest, ReadOnlyFileCannotBeOpenedReadWrite) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  WriteFileBytes(dir_ / "ro.dat", "x");
  ::chmod((dir_ / "ro.dat").c_str(), 0444);
  // Mode 0444 takes the write permission from the owner as well, so the read-write open is refused
  // with EACCES, which is code 5.
  FileHandle f(files_, dir_ / "ro.dat");
  EXPECT_EQ(OpenRetry(f, 1, SharedReadWrite).code(), 5);
}

TEST_F(FileIoTest, RecordReadsWritesAndSeeks) {
  FileHandle f(files_, dir_ / "rec.dat");
  // With records of 4 bytes, counts and positions below are in records. Writing 3 records takes
  // the first 12 of the 14 bytes given, so "dd" does not reach the file, as the last check shows.
  ASSERT_TRUE(CreateRetry(f, 4, SharedReadWrite).ok());
  int32_t done = 0;
  EXPECT_TRUE(WriteRetry(f, "aaaabbbbccccdd", 3, done).ok());
  EXPECT_EQ(done, 3);
  // Records are numbered from 0, so position 1 is byte offset 4, the start of "bbbb".
  ASSERT_TRUE(SeekRetry(f, 1).ok());
  char buf[16] = {};
  EXPECT_TRUE(ReadOneRetry(f, buf).ok());
  EXPECT_EQ(std::string(buf, 4), "bbbb");
  // The read before left the position at record 2, the last one. Five records are asked for and
  // one is there, so done is 1 and the call still succeeds.
  EXPECT_TRUE(ReadRetry(f, buf, 5, done).ok());  // a short read is no error
  EXPECT_EQ(done, 1);
  // ReadOneRetry has no count to report a shortage with, so at the end of the file it fails with
  // code 100 where ReadRetry would succeed.
  EXPECT_EQ(ReadOneRetry(f, buf).code(), 100);
  // A negative position gives 218, the code that EINVAL has in the table above.
  EXPECT_EQ(SeekRetry(f, -1).code(), 218);
  EXPECT_EQ(CloseFile(f).code(), 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "rec.dat"), "aaaabbbbcccc");
}

TEST_F(FileIoTest, PartialRecordAtEndIsAShortRead) {
  // Five bytes are one whole record of 4 and one byte over. The first read takes "aaaa"; the
  // second finds just "b" and fails with 100 instead of passing off a partial record as a whole
  // one.
  WriteFileBytes(dir_ / "p.dat", "aaaab");
  FileHandle f(files_, dir_ / "p.dat");
  ASSERT_TRUE(OpenRetry(f, 4, SharedReadWrite).ok());
  char buf[8];
  EXPECT_TRUE(ReadOneRetry(f, buf).ok());
  EXPECT_EQ(ReadOneRetry(f, buf).code(), 100);
}

TEST_F(FileIoTest, WriteOutOfSpaceIsWriteError) {
  FileHandle f(files_, dir_ / "full.dat");
  ASSERT_TRUE(CreateRetry(f, 1, SharedReadWrite).ok());
  // The limit lets two of the four bytes through before the write fails. done is 0 all the same,
  // so after a failure it must not be read as the number of bytes that reached the file. A full
  // disk is not waited out either: no pause is counted.
  platform_.FailWritesAfter("full.dat", 2);
  int32_t done = 0;
  EXPECT_EQ(WriteRetry(f, "abcd", 4, done).code(), 101);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(platform_.Pauses(), 0);
}

TEST_F(FileIoTest, WrittenDataIsDurableBeforeAnEraseOrRenameReplacesOlderData) {
  // The old file is made by a fixture helper and not through files_, so it is not among the files
  // that files_ has to sync.
  WriteFileBytes(dir_ / "a.dat", "old");
  ASSERT_NO_FATAL_FAILURE(WriteThroughHandle(dir_ / "a.new", "new"));
  EXPECT_EQ(platform_.Syncs(), 0);  // closing alone does not sync
  // Erasing a.dat takes the old data away, so the new data must be on disk first. That is why the
  // sync log names a.new, a file the erase itself was not asked about.
  EXPECT_TRUE(EraseFile(files_, dir_ / "a.dat").ok());
  EXPECT_EQ(platform_.SyncLog(), std::vector<std::string>{dir_ / "a.new"});
  EXPECT_EQ(MoveFileOver(files_, dir_ / "a.new", dir_ / "a.dat").code(), 0);
  EXPECT_EQ(platform_.Syncs(), 1);  // nothing written since the last sync

  FileHandle r(files_, dir_ / "a.dat");  // a file only read leaves nothing to sync
  ASSERT_TRUE(OpenRetry(r, 1, 2).ok());
  char c;
  ASSERT_TRUE(ReadOneRetry(r, &c).ok());
  (void)CloseFile(r);
  EXPECT_TRUE(EraseFile(files_, dir_ / "a.dat").ok());
  EXPECT_EQ(platform_.Syncs(), 1);

  // The barrier makes the directory's changed entries durable, once.
  EXPECT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.Syncs(), 2);
  // The path of the temporary directory ends in "/", while the sync log holds it without one, so
  // the last character is cut off before comparing.
  EXPECT_EQ(platform_.SyncLog().back(), dir_.Path().substr(0, dir_.Path().size() - 1));
  EXPECT_TRUE(Barrier(files_).ok());
  EXPECT_EQ(platform_.Syncs(), 2);
}

TEST_F(FileIoTest, AFailedSyncRefusesTheEraseOrMoveThatNeedsTheDataAndNamesTheFile) {
  WriteFileBytes(dir_ / "a.dat", "old");
  ASSERT_NO_FATAL_FAILURE(WriteThroughHandle(dir_ / "a.new", "new"));
  platform_.FailSyncs("a.new", EIO);
  // The move has to sync a.new before it may replace a.dat. That sync fails with EIO, so the
  // rename is not made, and both the old target and the new source stay as they were.
  const IoStatus moved = MoveFileOver(files_, dir_ / "a.new", dir_ / "a.dat");
  EXPECT_EQ(moved.code(), kIoWriteError);
  EXPECT_EQ(moved.path(), dir_ / "a.new");
  EXPECT_EQ(ReadFileBytes(dir_ / "a.dat"), "old");  // nothing was replaced
  EXPECT_TRUE(FileExists(dir_ / "a.new"));
  // Clears what the failed sync left behind in files_, so that the second half fails through its
  // own sync and not through this one.
  ClearBarrierFailure(files_);

  ASSERT_NO_FATAL_FAILURE(WriteThroughHandle(dir_ / "a.new", "new"));
  const IoStatus erased = EraseFile(files_, dir_ / "a.dat");
  EXPECT_EQ(erased.code(), kIoWriteError);
  EXPECT_TRUE(FileExists(dir_ / "a.dat"));
  // The call was asked to erase a.dat, but the status names a.new: the path is that of the file
  // whose data could not be made durable.
  EXPECT_EQ(erased.path(), dir_ / "a.new");
  ClearBarrierFailure(files_);
}

TEST_F(FileIoTest, ALargeWrittenFileIsAdvisedAtItsCloseAndARefusalIsNoError) {
  platform_.FailAdvice(EINVAL);  // as on a file system without write-back advice
  // Exactly kAdviseWrittenBytes long, so the limit itself already counts as large.
  const std::string large(static_cast<size_t>(kAdviseWrittenBytes), 'x');
  FileHandle w(files_, dir_ / "a.new");
  ASSERT_TRUE(CreateRetry(w, 1, 2).ok());
  int32_t done;
  ASSERT_TRUE(WriteRetry(w, large.data(), static_cast<int32_t>(large.size()), done).ok());
  // Advice is a hint to the system. Its refusal with EINVAL is counted as one advice given, yet it
  // must not turn a good close into a failure.
  EXPECT_EQ(CloseFile(w).code(), kIoSuccess);
  EXPECT_EQ(platform_.Advices(), 1);
  EXPECT_EQ(ReadFileBytes(dir_ / "a.new"), large);

  FileHandle small(files_, dir_ / "b.new");  // a small file waits for the barrier
  ASSERT_TRUE(CreateRetry(small, 1, 2).ok());
  ASSERT_TRUE(WriteRetry(small, "new", 3, done).ok());
  EXPECT_EQ(CloseFile(small).code(), kIoSuccess);
  EXPECT_EQ(platform_.Advices(), 1);

  FileHandle r(files_, dir_ / "a.new");  // a file only read is given no advice
  ASSERT_TRUE(OpenRetry(r, 1, 2).ok());
  EXPECT_EQ(CloseFile(r).code(), kIoSuccess);
  EXPECT_EQ(platform_.Advices(), 1);
}

TEST_F(FileIoTest, FilesWrittenTogetherEachFareAsWrittenAlone) {
  // Under a wrapper the writes come one at a time, in order: the refusals and the full disk
  // are the wrapper's, and the large file's write-back starts once, with its write.
  const std::string large(static_cast<size_t>(kAdviseWrittenBytes), 'x'), small("new");
  // c.full has room for two of the three bytes of "new", so "ne" is left in it at the end. d.busy
  // refuses from the first byte on.
  platform_.FailWritesAfter("c.full", 2);
  platform_.FailWritesAfter("d.busy", 0, EACCES);
  const char* names[] = {"a.new", "b.new", "c.full", "d.busy", "e.shut"};
  std::vector<std::unique_ptr<FileHandle>> handles;
  std::vector<FileContents> contents;
  for (const char* name : names) {
    handles.push_back(std::make_unique<FileHandle>(files_, dir_ / name));
    // e.shut is left uncreated. Its handle is not open, so its write must fail with code 6 without
    // disturbing the other four.
    if (name[0] != 'e') {
      ASSERT_TRUE(CreateRetry(*handles.back(), 1, 2).ok());
    }
    const std::string& text = name[0] == 'a' ? large : small;
    // An entry holds bare pointers to its handle and its text, so the handles and the strings
    // large and small must outlive the writes.
    contents.push_back({handles.back().get(), text.data(), static_cast<int32_t>(text.size()), 0, {}});
  }
  // A wrapper's writes are its own, made on this thread at the start: the parts are never used.
  struct Unused final : BackgroundParts {
    void Start(size_t, std::function<void(size_t)>) override { ADD_FAILURE(); }
    void Wait() override {}
  } unused;
  FileWrites writes(files_, unused);
  writes.Start(contents);
  // Read between Start and Finish: under a wrapper the bytes are already in the file when Start
  // returns.
  EXPECT_TRUE(ReadFileBytes(dir_ / "b.new") == "new");
  writes.Finish();
  EXPECT_EQ(contents[0].Status.code(), kIoSuccess);
  EXPECT_EQ(contents[1].Status.code(), kIoSuccess);
  EXPECT_EQ(contents[2].Status.code(), kIoWriteError);
  EXPECT_EQ(contents[2].Status.path(), dir_ / "c.full");
  EXPECT_EQ(contents[3].Status.code(), kIoAccessDenied);
  // These pauses are all from d.busy; the full disk of c.full adds none.
  EXPECT_EQ(platform_.Pauses(), FileRetryCount);  // tried as often as any refused write
  EXPECT_EQ(contents[4].Status.code(), 6);  // not open
  EXPECT_EQ(platform_.Advices(), 1);
  for (auto& h : handles) (void)CloseFile(*h);
  EXPECT_EQ(platform_.Advices(), 1);
  EXPECT_TRUE(ReadFileBytes(dir_ / "a.new") == large);
  EXPECT_EQ(ReadFileBytes(dir_ / "b.new"), "new");
  EXPECT_EQ(ReadFileBytes(dir_ / "c.full"), "ne");
}

TEST_F(FileIoTest, TheSystemWritesFilesTogetherOnThePoolWhileTheCallerGoesOn) {
  // Built directly on the real platform, with no wrapper in between, so the writes may go to the
  // pool instead of running one by one on this thread.
  Files files(testing::Posix());
  WorkerPool pool(4);
  PoolParts parts(pool, kPoolItemBytes);
  std::vector<std::unique_ptr<FileHandle>> handles;
  std::vector<std::string> texts;
  std::vector<FileContents> contents;
  for (int i = 0; i < 9; ++i) {
    // Sizes run from 1 byte to 800001 bytes, and each file has a letter of its own from 'a' to
    // 'i', so bytes that land in the wrong file are noticed.
    texts.push_back(std::string(static_cast<size_t>(i) * 100000 + 1, static_cast<char>('a' + i)));
    handles.push_back(std::make_unique<FileHandle>(files, dir_ / ("f" + std::to_string(i))));
    ASSERT_TRUE(CreateRetry(*handles.back(), 1, 2).ok());
  }
  for (int i = 0; i < 9; ++i) {
    // Filled in a second loop because texts must have stopped growing before pointers into it are
    // taken. A growing vector moves its strings, and a short one such as texts[0], with one
    // character, may keep its bytes inside the moved object.
    contents.push_back({handles[i].get(), texts[i].data(), static_cast<int32_t>(texts[i].size()), 0, {}});
  }
  // A descriptor open for reading only: its write fails, and only its own.
  ASSERT_EQ(::close(handles[4]->Fd), 0);
  // Replaces the descriptor inside the handle. The old one is closed first so that it does not
  // leak, and CloseFile below closes the new one.
  handles[4]->Fd = ::open((dir_ / "f4").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(handles[4]->Fd, 0);
  {
    FileWrites writes(files, parts);
    writes.Start(contents);
    // Writes through files_, a different Files from that of the batch, while the batch is still
    // under way.
    ASSERT_NO_FATAL_FAILURE(WriteThroughHandle(dir_ / "meanwhile", "other calls go on"));
    // Left to its end, the batch is finished there.
  }
  EXPECT_EQ(ReadFileBytes(dir_ / "meanwhile"), "other calls go on");
  // The statuses are read after the scope above has ended, when no part can still be writing to
  // them.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    if (i == 4) {
      // Writing to a descriptor opened with O_RDONLY gives EBADF. Closing it works as usual, and
      // the file is still as empty as CreateRetry left it.
      EXPECT_EQ(contents[i].Status.error(), EBADF);
      EXPECT_EQ(CloseFile(*handles[i]).code(), kIoSuccess);
      EXPECT_EQ(ReadFileBytes(dir_ / "f4"), "");
      continue;
    }
    EXPECT_TRUE(contents[i].Status.ok());
    EXPECT_EQ(CloseFile(*handles[i]).code(), kIoSuccess);
    EXPECT_TRUE(ReadFileBytes(dir_ / ("f" + std::to_string(i))) == texts[i]);
  }
}

TEST_F(FileIoTest, CopyKeepsTimeToTheEvenSecondAndSetsOpenMode) {
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteFileBytes(dir_ / "src", big);
  // UTIME_OMIT leaves the access time alone. The modification time 1710510331 is odd, so the copy
  // must show 1710510330.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1710510331, 0}};
  ::utimensat(AT_FDCWD, (dir_ / "src").c_str(), times, 0);
  EXPECT_TRUE(CopyFileContents(files_, dir_ / "src", dir_ / "dst", true).ok());
  EXPECT_EQ(ReadFileBytes(dir_ / "dst"), big);
  struct stat st;
  ::stat((dir_ / "dst").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1710510330);
}

// Dates outside the packed DOS range (1980-2107) keep their time too, rounded down the same way.
TEST_F(FileIoTest, CopyKeepsTheTimeOfAnyDate) {
  // The time is rounded down and not toward zero, which matters before 1970: -3 becomes -4, where
  // dividing by 2 and multiplying back in integers would give -2.
  const struct {
    time_t source, copy;
  } cases[] = {
      {0, 0},                     // 1970-01-01
      {315532799, 315532798},     // 1979-12-31 23:59:59
      {315532800, 315532800},     // 1980-01-01
      {4354819201, 4354819200},   // 2108
      {-3, -4},                   // before 1970
  };
  WriteFileBytes(dir_ / "src", "data");
  for (const auto& c : cases) {
    // The 123 nanoseconds check that the fraction of a second is dropped as well.
    struct timespec times[2] = {{0, UTIME_OMIT}, {c.source, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "src").c_str(), times, 0), 0);
    EXPECT_TRUE(CopyFileContents(files_, dir_ / "src", dir_ / "dst", true).ok());
    struct stat st;
    ::stat((dir_ / "dst").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, c.copy) << c.source;
    EXPECT_EQ(st.st_mtim.tv_nsec, 0) << c.source;
  }
}

// A path with a NUL byte would be cut by the system call and name another file.
TEST_F(FileIoTest, PathsWithANulByteNameNoFile) {
  WriteFileBytes(dir_ / "users.dat", "keep");
  const std::string cut = dir_ / "users.dat" + std::string(1, '\0') + "x";
  EXPECT_EQ(EraseFile(files_, cut).code(), kIoFileNotFound);
  EXPECT_FALSE(PathExists(files_, cut));
  FileHandle f(files_, cut);
  EXPECT_FALSE(CreateRetry(f, 1, 2).ok());
  // The length 5 keeps the NUL and the slash in the string; built from the literal alone it would
  // end after "sub".
  EXPECT_FALSE(MakeDirPath(files_, dir_ / std::string("sub\0/", 5)).ok());
  EXPECT_NE(MoveFileOver(files_, dir_ / "users.dat", cut).code(), 0);
  struct stat st;
  std::vector<DirEntry> entries;
  // The platform calls refuse such paths on their own, with a negated errno, so the rule also
  // holds for callers that do not come through Files.
  EXPECT_EQ(platform_.LinkStat(cut, &st), -ENOENT);
  EXPECT_EQ(platform_.ListDir(dir_.Path() + std::string(1, '\0'), &entries), -ENOENT);
  EXPECT_EQ(platform_.RemoveDir(dir_.Path() + std::string(1, '\0')), -ENOENT);
  EXPECT_EQ(ReadFileBytes(dir_ / "users.dat"), "keep");
}

TEST_F(FileIoTest, CopyOfEmptySourceMakesEmptyTarget) {
  WriteFileBytes(dir_ / "empty", "");
  // There are no bytes to copy, but the target must be created all the same.
  EXPECT_TRUE(CopyFileContents(files_, dir_ / "empty", dir_ / "copy", false).ok());
  EXPECT_TRUE(FileExists(dir_ / "copy"));
  EXPECT_EQ(ReadFileBytes(dir_ / "copy"), "");
}

TEST_F(FileIoTest, CopyReportsAReadErrorAsFailure) {
  WriteFileBytes(dir_ / "src", std::string(70000, 'a'));
  // The fault lies inside the 70000 bytes, so the copy is stopped partway. The failed read must
  // not be taken for the end of the source.
  platform_.FailReadsAfter("src", 40000);
  EXPECT_EQ(CopyFileContents(files_, dir_ / "src", dir_ / "dst", false).code(), 101);
}

TEST_F(FileIoTest, CopyReportsAFullDiskAsFailure) {
  WriteFileBytes(dir_ / "src", std::string(70000, 'a'));
  platform_.FailWritesAfter("dst", 40000);
  EXPECT_EQ(CopyFileContents(files_, dir_ / "src", dir_ / "dst", false).code(), 101);
}

// A copy that the kernel cannot make is made by reads and writes, with the same bytes and time;
// one that fails in the kernel is a failed write of the target.
TEST_F(FileIoTest, ACopyTheKernelRefusesIsMadeAnywayAndOneItFailsIsAFailedWrite) {
  const struct {
    int error;  // of every CopyRange into the target
    int32_t code;
  } cases[] = {{EXDEV, 0}, {ENOSYS, 0}, {EOPNOTSUPP, 0}, {ENOSPC, kIoWriteError}, {EIO, kIoWriteError}};
  std::string big(300000, '\0');
  // The term i >> 10 shifts the pattern every 1024 bytes. Without it the bytes would repeat every
  // 256, and a block copied to a wrong offset could look right.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + (i >> 10));
  WriteFileBytes(dir_ / "src", big);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1710510331, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "src").c_str(), times, 0), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // A platform of its own for each case keeps the fault and the count of one case out of the
    // next.
    FaultPlatform platform(testing::Posix());
    Files files(platform);
    platform.FailCopyRanges("dst", c.error);
    const IoStatus status = CopyFileContents(files, dir_ / "src", dir_ / "dst", true);
    EXPECT_EQ(status.code(), c.code);
    // Proves that the kernel copy was tried, so a code of 0 in the first three cases means the
    // reads and writes took over.
    EXPECT_GE(platform.CopyRanges(), 1);
    if (c.code != 0) {
      EXPECT_EQ(status.error(), c.error);
      EXPECT_EQ(status.path(), dir_ / "dst");
      continue;
    }
    EXPECT_TRUE(ReadFileBytes(dir_ / "dst") == big);
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1710510330);
  }
}

TEST_F(FileIoTest, MoveAcrossFileSystemsCopiesAndErases) {
  WriteFileBytes(dir_ / "a.new", "new");
  WriteFileBytes(dir_ / "a.dat", "old");
  // With renames failing, the move has to copy a.new over the existing a.dat and then erase a.new
  // itself.
  platform_.FailRenames();
  EXPECT_EQ(MoveFileOver(files_, dir_ / "a.new", dir_ / "a.dat").code(), 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "a.dat"), "new");
  EXPECT_FALSE(FileExists(dir_ / "a.new"));
}

TEST_F(FileIoTest, MoveWithMissingSourceErasesTargetAndReturns2) {
  WriteFileBytes(dir_ / "a.dat", "old");
  // The target is erased even though there is nothing to take its place. A caller that gets code 2
  // must not count on the old a.dat, unlike after a failed sync, where it is kept.
  EXPECT_EQ(MoveFileOver(files_, dir_ / "a.new", dir_ / "a.dat").code(), 2);
  EXPECT_FALSE(FileExists(dir_ / "a.dat"));
}

TEST_F(FileIoTest, RenameOverReplacesTarget) {
  WriteFileBytes(dir_ / "a", "1");
  WriteFileBytes(dir_ / "b", "2");
  EXPECT_EQ(RenameOver(files_, dir_ / "a", dir_ / "b").code(), 0);
  EXPECT_EQ(ReadFileBytes(dir_ / "b"), "1");
  // The first call used up the source, so the second finds none.
  EXPECT_EQ(RenameOver(files_, dir_ / "a", dir_ / "b").code(), 2);
}

TEST_F(FileIoTest, EraseOfAMissingFileFailsWithCodeTwo) {
  WriteFileBytes(dir_ / "x", "1");
  EXPECT_TRUE(EraseFile(files_, dir_ / "x").ok());
  EXPECT_EQ(EraseFile(files_, dir_ / "x").code(), 2);
}

TEST_F(FileIoTest, PathAndDirectoryTests) {
  WriteFileBytes(dir_ / "file", "1");
  EXPECT_TRUE(PathExists(files_, dir_ / "file"));
  EXPECT_TRUE(PathExists(files_, dir_.Path()));
  // An empty path names nothing; it does not stand for the current directory.
  EXPECT_FALSE(PathExists(files_, ""));
  EXPECT_FALSE(PathExists(files_, dir_ / "none"));
  EXPECT_TRUE(IsDirectory(files_, dir_.Path() + "//"));
  // Extra slashes at the end are ignored, but "/" must not shrink to the empty path, which is no
  // directory.
  EXPECT_TRUE(IsDirectory(files_, "/"));
  EXPECT_FALSE(IsDirectory(files_, dir_ / "file"));
  EXPECT_FALSE(IsDirectory(files_, ""));
}

TEST_F(FileIoTest, MakeDirPathCreatesEveryMissingLevel) {
  std::string cwd = std::filesystem::current_path().string();
  // "one/two" is resolved against the current directory. That belongs to the whole process, so it
  // is put back at the end for the tests that follow.
  ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
  EXPECT_TRUE(MakeDirPath(files_, "one/two").ok());
  EXPECT_TRUE(IsDirectory(files_, "one/two"));
  EXPECT_TRUE(MakeDirPath(files_, dir_ / "abs/deep/er/").ok());
  EXPECT_TRUE(IsDirectory(files_, dir_ / "abs/deep/er"));
  WriteFileBytes(dir_ / "plain", "");
  // A plain file stands where a directory is needed, so no level can be made below it.
  EXPECT_FALSE(MakeDirPath(files_, dir_ / "plain/sub").ok());
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST_F(FileIoTest, EraseDirFilesKeepsDirectoriesHiddenAndKeptNames) {
  WriteFileBytes(dir_ / "d/a.txt", "");
  WriteFileBytes(dir_ / "d/Keep.INI", "");
  WriteFileBytes(dir_ / "d/.hidden", "");
  WriteFileBytes(dir_ / "d/sub/inner", "");
  // The name to keep is compared without regard to case: "keep.ini" protects Keep.INI. The later
  // call with an empty name protects no visible file.
  EraseDirFiles(files_, dir_ / "d/", "keep.ini");
  EXPECT_FALSE(FileExists(dir_ / "d/a.txt"));
  EXPECT_TRUE(FileExists(dir_ / "d/Keep.INI"));
  EXPECT_TRUE(FileExists(dir_ / "d/.hidden"));
  EXPECT_TRUE(FileExists(dir_ / "d/sub/inner"));
  EraseDirFiles(files_, dir_ / "d/", "");
  EXPECT_FALSE(FileExists(dir_ / "d/Keep.INI"));
}

TEST_F(FileIoTest, RemoveDirNeedsAnEmptyDirectory) {
  WriteFileBytes(dir_ / "d/f", "");
  EXPECT_FALSE(RemoveDir(files_, dir_ / "d").ok());
  EraseDirFiles(files_, dir_ / "d/", "");
  // Slashes at the end do not hinder the removal. It works now because the one file inside was
  // erased.
  EXPECT_TRUE(RemoveDir(files_, dir_ / "d///").ok());
  EXPECT_FALSE(IsDirectory(files_, dir_ / "d"));
}

TEST(PathStringTest, Table) {
  EXPECT_EQ(WithTrailingSlash(""), "/");
  EXPECT_EQ(WithTrailingSlash("a"), "a/");
  EXPECT_EQ(WithTrailingSlash("a/"), "a/");
  // A backslash at the end counts as a separator too, so no slash is added.
  EXPECT_EQ(WithTrailingSlash("a\\"), "a\\");
  EXPECT_EQ(StripExtension("a.b.c"), "a.b");
  EXPECT_EQ(StripExtension("name"), "name");
  // The cut is made at the last dot of the whole string, even when it lies in a directory name:
  // "dir.d/name" becomes "dir". In the same way ".hidden" becomes the empty string.
  EXPECT_EQ(StripExtension("dir.d/name"), "dir");
  EXPECT_EQ(StripExtension(".hidden"), "");
}

TEST(RealPauseTest, OneRefusedOpenWaitsAbout100Ms) {
  TempDir dir;
  WriteFileBytes(dir / "f", "");
  FaultPlatform platform(testing::Posix());
  Files files(platform);
  platform.SetRealSleep(true);
  platform.FailOpen("f", EACCES, 1);
  FileHandle f(files, dir / "f");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(OpenRetry(f, 1, 2).ok());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // One refusal means one pause of 100 ms. There is no upper limit, as a sleep may take longer on
  // a busy machine.
  EXPECT_GE(ms.count(), 100);
}

// A directory is resolved as the system resolves it, whatever lies on its way: a link above it
// or at its end, a "..", a repeated "/", a missing name. Each case is asked of a fresh resolver
// and again of one that has resolved every case already, last to first, so that no parent it
// keeps leads it astray.
TEST(ResolvedDirectoriesTest, ADirectoryResolvesAsTheSystemResolvesIt) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.Path() + "msgs/general");
  fs::create_directory_symlink(dir.Path() + "msgs", dir.Path() + "bases");
  fs::create_directory_symlink(dir.Path() + "msgs/general", dir.Path() + "msgs/alias");
  // The temporary directory may itself lie behind a link, so the expected paths start from its
  // canonical form.
  const std::string real = fs::canonical(dir.Path()).string() + "/";
  // "bases/alias" crosses two links, bases to msgs and alias to msgs/general. A name that does not
  // exist resolves to the empty string.
  const std::pair<std::string, std::string> cases[] = {
      {"msgs/general", real + "msgs/general"},
      {"bases/general", real + "msgs/general"},
      {"bases/alias", real + "msgs/general"},
      {"bases", real + "msgs"},
      {"msgs/general/..", real + "msgs"},
      {"bases/general/..", real + "msgs"},
      {"msgs//general", real + "msgs/general"},
      {"msgs/missing", ""},
  };
  ResolvedDirectories shared(testing::Posix());
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) (void)shared.Of(dir.Path() + c->first);
  for (const auto& [path, resolved] : cases) {
    SCOPED_TRACE(path);
    ResolvedDirectories own(testing::Posix());
    EXPECT_EQ(own.Of(dir.Path() + path), resolved);
    EXPECT_EQ(shared.Of(dir.Path() + path), resolved);
  }
}

// A listing tells files and directories apart as a stat of each name would: a link by what it
// leads to, and anything else (a dangling link, a pipe) as neither.
TEST(ListDirTest, EachEntryIsOfTheKindItsNameLeadsTo) {
  TempDir dir;
  namespace fs = std::filesystem;
  WriteFileBytes(dir.Path() + "file", "x");
  fs::create_directory(dir.Path() + "dir");
  fs::create_symlink(dir.Path() + "file", dir.Path() + "to-file");
  fs::create_directory_symlink(dir.Path() + "dir", dir.Path() + "to-dir");
  fs::create_symlink(dir.Path() + "gone", dir.Path() + "dangling");
  ASSERT_EQ(::mkfifo((dir.Path() + "pipe").c_str(), 0600), 0);
  std::vector<DirEntry> entries;
  ASSERT_EQ(testing::Posix().ListDir(dir.Path(), &entries), 0);
  // Holds IsFile and IsDirectory by name. Comparing whole maps ignores the order of the listing
  // and also fails on an entry too many, such as "." or "..".
  std::map<std::string, std::pair<bool, bool>> kinds;
  for (const DirEntry& e : entries) kinds[e.Name] = {e.IsFile, e.IsDirectory};
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {"file", {true, false}},    {"dir", {false, true}},       {"to-file", {true, false}},
      {"to-dir", {false, true}}, {"dangling", {false, false}}, {"pipe", {false, false}}};
  EXPECT_EQ(kinds, expected);
}

}  // namespace
}  // namespace tarpon
