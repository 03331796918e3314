#include "journal/journal_manifest.h"

#include <string>

#include "crypto/crc64.h"

#include <gtest/gtest.h>

namespace tarpon {
namespace {

TEST(JournalManifestTest, RecordLinesReadBackAsTheSameRecord) {
  const UndoRecord records[] = {
      {UndoKind::Restore, "17", "/bbs/data/users.dat", 0640},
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
    if (record.Kind == UndoKind::MakeDir || record.Kind == UndoKind::Restore) {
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

// A committed manifest is sealed by the CRC-64 of everything before its mark: the undo data
// refuses one whose bytes changed after the commit, and nothing may follow the mark.
TEST(JournalManifestTest, TheCommittedMarkSealsEveryByteBeforeIt) {
  const std::string body = ManifestHead("1.12 A37", "/bbs", 4) + "\nrestore 1 644 /bbs/data/users.dat\n";
  const uint64_t crc = Crc64Update(kCrc64Initial, reinterpret_cast<const uint8_t*>(body.data()),
                                   static_cast<uint32_t>(body.size()));
  const std::string sealed = body + CommittedLine("1.12 A39", crc) + "\n";
  Manifest m = ParseManifest(sealed);
  EXPECT_TRUE(m.Valid && m.Committed && m.Sealed && !m.Damaged);
  EXPECT_EQ(m.From, "1.12 A37");
  EXPECT_EQ(m.To, "1.12 A39");
  EXPECT_EQ(m.UndoStep, 4);
  ASSERT_EQ(m.Records.size(), 1u);
  EXPECT_EQ(m.Records[0].Mode, 0644u);

  std::string edited = sealed;
  edited[edited.find("644")] = '6';
  edited[edited.find("644") + 1] = '0';
  m = ParseManifest(edited);
  EXPECT_TRUE(m.Committed && !m.Sealed) << "a changed mode breaks the seal";
  EXPECT_TRUE(ParseManifest(sealed + "remove /bbs/x\n").Damaged) << "a record after the mark";
  EXPECT_FALSE(ParseManifest(sealed.substr(0, sealed.size() - 1)).Committed) << "a torn mark commits nothing";
}

// The journal of a run stopped under the release before is still undone: no undo line, restore
// lines without a mode (the file keeps the mode it has), a bare mark.
TEST(JournalManifestTest, AManifestOfTheFormatBeforeIsStillRead) {
  const Manifest m = ParseManifest("tarpon-update journal 2\nversion 1.12%20A37\nroot /bbs\n"
                                   "restore 1 /bbs/data/users.dat\ncommitted\n");
  EXPECT_TRUE(m.Valid && m.Committed && !m.Damaged);
  EXPECT_EQ(m.Format, 2);
  EXPECT_EQ(m.UndoStep, 0);
  ASSERT_EQ(m.Records.size(), 1u);
  EXPECT_EQ(m.Records[0].Mode, kUnknownMode);
}

}  // namespace
}  // namespace tarpon
