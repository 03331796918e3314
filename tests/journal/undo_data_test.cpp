#include "journal/undo_data.h"

#include <string>

#include <gtest/gtest.h>

namespace tarpon {
namespace {

UndoRun SampleRun() {
  UndoRun run;
  run.Made = 1766300000;
  run.From = "1.10 A11";
  run.Steps = {{1, "1.10 A11", "1.12 A3"}, {2, "1.12 A3", "1.12 A19"}};
  PathState users{"/bbs/data/users.dat", 'f', 18432, 1766300001, 5, 1766300002, 7, 4242, 0x0123456789ABCDEFull};
  PathState themes{"/bbs/themes", 'd'};
  PathState gone{"/bbs/data/theme dat", '-'};
  run.Files = {users, themes, gone};
  run.Finished = true;
  return run;
}

TEST(UndoDataTest, TheRunFileReadsBackAsTheSameRun) {
  const UndoRun run = SampleRun();
  UndoRun back;
  ASSERT_EQ(UndoRunDefect(FormatUndoRun(run), &back), "");
  EXPECT_EQ(back.Made, run.Made);
  EXPECT_EQ(back.From, run.From);
  ASSERT_EQ(back.Steps.size(), 2u);
  EXPECT_EQ(back.Steps[1].To, "1.12 A19");
  ASSERT_EQ(back.Files.size(), 3u);
  EXPECT_EQ(back.Files[0].ChangedNanoseconds, 7);
  EXPECT_EQ(back.Files[0].Digest, 0x0123456789ABCDEFull);
  EXPECT_EQ(back.Files[2].Path, "/bbs/data/theme dat");
  EXPECT_TRUE(back.Finished);
}

// A run file cut anywhere, or with any byte changed, is never taken for a complete one: the
// undo would otherwise skip the check of the files it no longer lists.
TEST(UndoDataTest, ACutOrChangedRunFileIsIncomplete) {
  const std::string text = FormatUndoRun(SampleRun());
  UndoRun back;
  for (size_t size = 0; size < text.size(); ++size) {
    EXPECT_NE(UndoRunDefect(text.substr(0, size), &back), "") << "cut to " << size << " bytes";
  }
  for (size_t at = 0; at + 1 < text.size(); ++at) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_NE(UndoRunDefect(changed, &back), "") << "byte " << at << " changed";
  }
}

}  // namespace
}  // namespace tarpon
