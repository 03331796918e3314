/*
 * Checks IoStatus, the outcome of a file call: an I/O code, the errno behind it and the path
 * concerned. FromErrno derives the code from the errno, Update folds later outcomes into an
 * earlier one, and ReasonLine and PrintFailure turn the result into text. A status without an
 * errno has no reason line, whether it is a success or a short read.
 */
#include "files/io_status.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/testing/fixtures.h"

namespace tarpon {
namespace {

using testing::CaptureOutput;

TEST(IoStatusTest, ASuccessHasNoCodeNoErrorAndNoPath) {
  const IoStatus status;
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(status.code(), kIoSuccess);
  EXPECT_EQ(status.error(), 0);
  EXPECT_EQ(status.path(), "");
  EXPECT_EQ(status.ReasonLine(testing::Posix()), "");
}

TEST(IoStatusTest, AnErrorNumberGivesItsIoCode) {
  const IoStatus status = IoStatus::FromErrno(ENOSPC, "/bbs/data/users.new");
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), kIoWriteError);
  EXPECT_EQ(status.error(), ENOSPC);
  EXPECT_EQ(status.path(), "/bbs/data/users.new");
  EXPECT_EQ(IoStatus::FromErrno(ENOENT, "x").code(), kIoFileNotFound);
  EXPECT_EQ(IoStatus::FromErrno(EACCES, "x").code(), kIoAccessDenied);
}

TEST(IoStatusTest, TheFirstFailureIsKept) {
  IoStatus status;
  // A success changes nothing, neither before a failure nor after one. Once EIO on /first is held,
  // ENOSPC on /second does not replace it, so the status names where the trouble began.
  status.Update(IoStatus());
  EXPECT_TRUE(status.ok());
  status.Update(IoStatus::FromErrno(EIO, "/first"));
  status.Update(IoStatus::FromErrno(ENOSPC, "/second"));
  EXPECT_EQ(status.path(), "/first");
  EXPECT_EQ(status.error(), EIO);
  status.Update(IoStatus());
  EXPECT_EQ(status.path(), "/first");
}

TEST(IoStatusTest, TheReasonLineNamesThePathAndTheSystemsWords) {
  EXPECT_EQ(IoStatus::FromErrno(ENOSPC, "/bbs/data/users.new").ReasonLine(testing::Posix()),
            std::string("   /bbs/data/users.new: ") + std::strerror(ENOSPC));
  // A relative path is named from the current directory.
  EXPECT_EQ(IoStatus::FromErrno(EIO, "tarpon.dat").ReasonLine(testing::Posix()) + "\n", testing::ReasonLine("tarpon.dat", EIO));
  // A failure without an error number (a short read) has no reason line.
  EXPECT_EQ(IoStatus(kIoShortRead, 0, "/bbs/data/users.dat").ReasonLine(testing::Posix()), "");
}

TEST(IoStatusTest, PrintFailureAddsTheReasonLineWhenThereIsOne) {
  CaptureOutput out;
  PrintFailure(out.Out(), "UNABLE TO WRITE USERS.NEW", IoStatus::FromErrno(ENOSPC, "/d/users.new"));
  // Without a reason line the message stands alone, with no empty line after it.
  PrintFailure(out.Out(), "UNABLE TO READ USERS.DAT", IoStatus());
  EXPECT_EQ(out.Text(), std::string("UNABLE TO WRITE USERS.NEW\n   /d/users.new: ") + std::strerror(ENOSPC) +
                            "\nUNABLE TO READ USERS.DAT\n");
}

}  // namespace
}  // namespace tarpon
