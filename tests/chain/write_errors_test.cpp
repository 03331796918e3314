// A change that fails says why: after the line that names the file ("UNABLE TO WRITE
// USERS.NEW"), one line "   PATH: REASON" in the system's words, for a failed write, copy,
// sync, create and rename; the step is undone and the next run completes.
#include <cerrno>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/chain/chain_fixture.h"

namespace tarpon::chain {
namespace {

class WriteErrorTest : public ChainTest {
 protected:
  WriteErrorTest() { UseSmallSample(); }
};

TEST_F(WriteErrorTest, EveryFailedChangeNamesItsPathAndReason) {
  struct Case {
    const char* name;
    std::function<void(testing::FaultPlatform&)> fault;
    const char* lines;  // {DATA} is the data directory, {ROOT} the root
    const char* version;  // where the run stops
  };
  const Case cases[] = {
      {"write", [](testing::FaultPlatform& p) { p.FailWritesAfter("users.new", 0, ENOSPC); },
       "Updating User records to 1.12 : UNABLE TO WRITE USERS.NEW\n   {DATA}users.new: No space left on device\n",
       "1.12 A37"},
      {"sync", [](testing::FaultPlatform& p) { p.FailSyncs("users.new", EIO); },
       "UNABLE TO WRITE USERS.NEW\n   {DATA}users.new: Input/output error\n", "1.12 A37"},
      {"create", [](testing::FaultPlatform& p) { p.FailOpen("fbases.new", EDQUOT); },
       "Updating File Base records to 1.12 : UNABLE TO CREATE FBASES.NEW\n   {DATA}fbases.new: Disk quota exceeded\n",
       "1.12 A37"},
      // A theme file copied inside the kernel; the migration says so too.
      {"copy", [](testing::FaultPlatform& p) { p.FailCopyRanges("welcome.ans", ENOSPC); },
       "Error copying files. You may need to restore backup\n"
       "       - Updating theme prompts\n"
       "   - Updating/removing old theme data\n\n"
       "Updating Base configuration to 1.12 : Success\n"
       "UNABLE TO WRITE WELCOME.ANS\n   {ROOT}themes/default/text/welcome.ans: No space left on device\n",
       "1.12 A40"},
      // Every rename fails, the undo's too: the next run recovers the step first.
      {"rename", [](testing::FaultPlatform& p) { p.FailRenames(EIO); },
       "Updating group data       : 1.10 -> 1.12 : DONE\nUNABLE TO WRITE GROUPS_G.DAT\n"
       "   {DATA}groups_g.dat: Input/output error\n",
       "1.10 A11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wipe();
    ASSERT_NO_FATAL_FAILURE(Build());
    {
      testing::FaultPlatform faulty(testing::Posix());
      c.fault(faulty);
      EXPECT_EQ(Run(faulty), 1);
    }
    std::string lines = c.lines;
    for (const auto& [mark, path] : {std::pair{"{DATA}", Data()}, std::pair{"{ROOT}", Root()}}) {
      if (size_t at = lines.find(mark); at != std::string::npos) lines.replace(at, 6, path);
    }
    EXPECT_NE(output_.find(lines), std::string::npos) << output_;
    EXPECT_EQ(DataVersionOnDisk(), c.version);
    EXPECT_EQ(Run(), 0) << output_;
  }
}

// A conversion that reports its failed write itself, and goes on to end the program, is not
// followed by a second report of the same failure.
TEST_F(WriteErrorTest, AFailureTheConversionReportsIsPrintedOnce) {
  ASSERT_NO_FATAL_FAILURE(Build());
  {
    testing::FaultPlatform faulty(testing::Posix());
    faulty.FailWritesAfter("theme.new", 0, ENOSPC);
    EXPECT_EQ(Run(faulty), 1);
  }
  const std::string reported = "UNABLE TO CREATE THEME.NEW\n   " + Data() + "theme.new: No space left on device\n";
  const size_t at = output_.find(reported);
  ASSERT_NE(at, std::string::npos) << output_;
  EXPECT_EQ(output_.find("THEME.NEW", at + reported.size()), std::string::npos) << output_;
  EXPECT_EQ(Run(), 0) << output_;
}

}  // namespace
}  // namespace tarpon::chain
