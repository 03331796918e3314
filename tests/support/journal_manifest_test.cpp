#include "support/journal_manifest.h"

#include <string>

#include <gtest/gtest.h>

namespace tarpon {
namespace {

TEST(JournalManifestTest, RecordLinesReadBackAsTheSameRecord) {
  const UndoRecord records[] = {
      {UndoKind::Restore, "17", "/bbs/data/users.dat", 0},
      {UndoKind::Remove, "/bbs/data/users new", "", 0},
      {UndoKind::MakeDir, "/bbs/text/blue%", "", 0755},
      {UndoKind::MakeDir, "/bbs/text/x", "", 07777},
      {UndoKind::Moved, "/bbs/themes/a\tb", "/bbs/text/a\nb", 0},
  };
  for (const UndoRecord& record : records) {
    UndoRecord back;
    ASSERT_TRUE(ParseRecord(RecordLine(record), &back)) << RecordLine(record);
    EXPECT_EQ(back.Kind, record.Kind);
    EXPECT_EQ(back.First, record.First);
    EXPECT_EQ(back.Second, record.Second);
    if (record.Kind == UndoKind::MakeDir) {
      EXPECT_EQ(back.Mode, record.Mode);
    }
  }
}

// Lines the writer never writes are damage, not records: a saved name that is not the
// journal's number for it (it could name the journal directory or its parent), a mode beyond
// the permission bits or not in octal.
TEST(JournalManifestTest, LinesTheWriterNeverWritesAreRefused) {
  const char* lines[] = {
      "restore .. /bbs/data/users.dat", "restore . /bbs/data/users.dat", "restore a/b /bbs/x",
      "restore  /bbs/x",                "restore 1x /bbs/x",             "mkdir 175755 /bbs/x",
      "mkdir 7z5 /bbs/x",               "mkdir 8 /bbs/x",                "mkdir -1 /bbs/x",
      "mkdir  /bbs/x",                  "remove /bbs/%4",                "moved /a",
  };
  for (const char* line : lines) {
    UndoRecord r;
    EXPECT_FALSE(ParseRecord(line, &r)) << line;
  }
}

TEST(JournalManifestTest, ADamagedLineMarksTheManifestDamaged) {
  const Manifest m = ParseManifest(std::string(kManifestHeader) +
                                   "\nversion 1.12%20A37\nroot /bbs\nmkdir 99999 /bbs/x\nremove /bbs/y\nremove /torn");
  EXPECT_TRUE(m.Valid);
  EXPECT_TRUE(m.Damaged);
  ASSERT_EQ(m.Records.size(), 1u);
  EXPECT_EQ(m.Records[0].First, "/bbs/y");
}

}  // namespace
}  // namespace tarpon
