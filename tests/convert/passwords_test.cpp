// Password blocks, the salt source and the upgrade of legacy passwords to derived keys.
// Derived keys are verified with OpenSSL, independently of the program's own hashing.
#include "convert/passwords.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <functional>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/users.h"
#include "crypto/hash.h"
#include "crypto/salt_source.h"
#include "files/files.h"
#include "installation/installation.h"
#include "installation/run_context.h"
#include "support/record.h"
#include "tests/testing/fixtures.h"
#include "tests/testing/record_table.h"
#include "tests/testing/terminal_platform.h"
#include "tests/testing/user_files.h"

namespace tarpon {
namespace {


using testing::FaultPlatform;
using testing::FileExists;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

using testing::AsText;
using testing::Bytes;

constexpr uint32_t kBlockAt = 8;
constexpr uint32_t kLegacyPasswordAt = 1412;

// True when a scheme 2 block holds the key of password: PBKDF2-HMAC-SHA-512 over the SHA-512
// digest of the characters, with the block's salt and iteration count.
bool Verifies(const uint8_t* block, const std::string& password) {
  uint8_t digest[64];
  SHA512(reinterpret_cast<const uint8_t*>(password.data()), password.size(), digest);
  uint8_t key[64];
  const int iterations = static_cast<int>(Load32(block + 1));
  if (block[0] != 2 || iterations < 0 || iterations > 100000) return false;  // not a derived key
  PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(digest), 64, block + 5, 32, iterations,
                    EVP_sha512(), 64, key);
  return block[0] == 2 && std::equal(key, key + 64, block + 37);
}

Bytes Block(const uint8_t* record) { return Bytes(record + kBlockAt, record + kBlockAt + 101); }

// Each test's salts come from a fresh source over its own fault platform, which the upgrade
// runs through too.
class PasswordTest : public ::testing::Test {
 protected:
  // The upgrade of the users file in the test header's data directory, over platform_.
  RunContext Run(unsigned jobs = 0) { return RunOver(files_, salts_, jobs); }
  // The same over other files and salts.
  static RunContext RunOver(Files& files, SaltSource& salts, unsigned jobs) {
    return RunContext(Installation(testing::TestHeader()), files, testing::TestConsole(), salts, jobs);
  }

  FaultPlatform platform_{testing::Posix()};
  Files files_{platform_};
  SaltSource salts_{platform_};
};

TEST_F(PasswordTest, TextSchemesStoreTheCharactersZeroFilled) {
  struct Case {
    uint8_t scheme;
    std::string password;
    std::string stored;
  };
  const Case cases[] = {
      {0, "abc!Xyz9\xE9", "ABC!XYZ9\xE9"},  // only ASCII letters change case
      {1, "abc!Xyz9\xE9", "abc!Xyz9\xE9"},
      {0, "", ""},
      {1, std::string(100, 'q'), std::string(100, 'q')},
      {0, std::string(100, 'q') + "rest", std::string(100, 'Q')},  // the first 100 fit
      {1, std::string(255, 'w') + "beyond", std::string(100, 'w')},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 101 + 8> area;
    area.fill(0xEE);
    ASSERT_TRUE(SetPasswordBlock(c.scheme, c.password, area.data(), 1000, salts_));
    Bytes expected(101, 0);
    expected[0] = c.scheme;
    std::copy(c.stored.begin(), c.stored.end(), expected.begin() + 1);
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 101), expected) << c.password;
    for (size_t i = 101; i < area.size(); ++i) EXPECT_EQ(area[i], 0xEE) << "written past the block";
  }
}

TEST_F(PasswordTest, UnknownSchemeLeavesTheBlock) {
  Bytes block(101, 0xEE);
  EXPECT_FALSE(SetPasswordBlock(3, "secret", block.data(), 1000, salts_));
  EXPECT_EQ(block, Bytes(101, 0xEE));
}

TEST_F(PasswordTest, DerivedKeySchemeLayout) {
  Bytes block(101, 0xEE);
  ASSERT_TRUE(SetPasswordBlock(2, "SECRET", block.data(), 1000, salts_));
  EXPECT_EQ(block[0], 2);
  EXPECT_EQ(Bytes(block.begin() + 1, block.begin() + 5), (Bytes{0xE8, 0x03, 0x00, 0x00}));
  for (int i = 5; i < 37; ++i) EXPECT_NE(block[i], 255) << "salt byte " << i - 5;
  EXPECT_TRUE(Verifies(block.data(), "SECRET"));
  EXPECT_FALSE(Verifies(block.data(), "secret"));  // scheme 2 itself keeps the case
}

TEST_F(PasswordTest, EqualPasswordsGetDifferentSaltsAndKeys) {
  Bytes a(101), b(101);
  ASSERT_TRUE(SetPasswordBlock(2, "SAME", a.data(), 1000, salts_));
  ASSERT_TRUE(SetPasswordBlock(2, "SAME", b.data(), 1000, salts_));
  EXPECT_NE(Bytes(a.begin() + 5, a.begin() + 37), Bytes(b.begin() + 5, b.begin() + 37));
  EXPECT_NE(Bytes(a.begin() + 37, a.end()), Bytes(b.begin() + 37, b.end()));
  EXPECT_TRUE(Verifies(a.data(), "SAME"));
  EXPECT_TRUE(Verifies(b.data(), "SAME"));
}

TEST_F(PasswordTest, SaltBytesCoverZeroTo254AndNever255) {
  constexpr size_t kDraws = 255 * 400;
  std::vector<uint8_t> salt(kDraws);
  ASSERT_TRUE(salts_.Draw(salt.data(), salt.size()));
  std::array<int, 256> counts{};
  for (uint8_t b : salt) ++counts[b];
  EXPECT_EQ(counts[255], 0);
  // Each value is expected 400 times (standard deviation about 20).
  for (int v = 0; v < 255; ++v) {
    EXPECT_GT(counts[v], 250) << "value " << v;
    EXPECT_LT(counts[v], 550) << "value " << v;
  }
}

TEST_F(PasswordTest, GeneratorIsSeededOnceFromTheOperatingSystem) {
  uint8_t first[8];
  ASSERT_TRUE(salts_.Draw(first, sizeof(first)));
  platform_.FailRandom(EIO);
  uint8_t more[8];
  EXPECT_TRUE(salts_.Draw(more, sizeof(more)));  // already seeded: no new request
}

TEST_F(PasswordTest, EntropyFailureIsAnErrorNeverAFixedSeed) {
  platform_.FailRandom(EIO);
  uint8_t salt[32];
  EXPECT_FALSE(salts_.Draw(salt, sizeof(salt)));
  Bytes block(101, 0xEE);
  EXPECT_FALSE(SetPasswordBlock(2, "SECRET", block.data(), 1000, salts_));
  EXPECT_EQ(block, Bytes(101, 0xEE));
  platform_.FailRandom(0);
  EXPECT_TRUE(SetPasswordBlock(2, "SECRET", block.data(), 1000, salts_));
}

// A 1.12 record with a pattern in every byte and the given legacy password.
Bytes PatternedRecord(const std::string& legacyPassword, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes r(1536);
  for (auto& b : r) b = static_cast<uint8_t>(rng());
  r[kLegacyPasswordAt] = static_cast<uint8_t>(legacyPassword.size());
  std::copy(legacyPassword.begin(), legacyPassword.end(), r.begin() + kLegacyPasswordAt + 1);
  return r;
}

Bytes Upgrade(const Bytes& record, SaltSource& salts) {
  Bytes out(1536, 0xCC);
  EXPECT_TRUE(UpgradeUserPassword(record.data(), out.data(), salts));
  return out;
}

TEST_F(PasswordTest, UpgradeDerivesFromTheUpperCasedPasswordAndClearsTheLegacyCopy) {
  const Bytes record = PatternedRecord("pa$$w0rd\xE9z", 11);
  const Bytes out = Upgrade(record, salts_);
  EXPECT_TRUE(Verifies(out.data() + kBlockAt, "PA$$W0RD\xE9Z"));
  EXPECT_FALSE(Verifies(out.data() + kBlockAt, "pa$$w0rd\xE9z"));
  EXPECT_EQ(Bytes(out.begin() + 9, out.begin() + 13), (Bytes{0xE8, 0x03, 0x00, 0x00}));
  EXPECT_EQ(Bytes(out.begin() + kLegacyPasswordAt, out.begin() + kLegacyPasswordAt + 16),
            Bytes(16, 0));
  for (uint32_t at = 0; at < 1536; ++at) {
    const bool touched = (at >= 8 && at < 109) || (at >= 1412 && at < 1428);
    if (!touched) {
      EXPECT_EQ(out[at], record[at]) << "offset " << at;
    }
  }
}

TEST_F(PasswordTest, PasswordsDifferingInCaseVerifyTheSameUpperCasedPassword) {
  const Bytes a = Upgrade(PatternedRecord("MiXeD", 1), salts_);
  const Bytes b = Upgrade(PatternedRecord("mixed", 2), salts_);
  EXPECT_TRUE(Verifies(a.data() + kBlockAt, "MIXED"));
  EXPECT_TRUE(Verifies(b.data() + kBlockAt, "MIXED"));
  EXPECT_NE(Block(a.data()), Block(b.data()));
}

TEST_F(PasswordTest, RecordWithoutALegacyPasswordIsCopiedByteForByte) {
  Bytes record = PatternedRecord("", 5);  // the characters after the length byte stay as noise
  platform_.FailRandom(EIO);  // and no salt is needed for it
  EXPECT_EQ(Upgrade(record, salts_), record);
}

class UpdateUserPasswordsTest : public PasswordTest, protected testing::UserFiles {
 protected:
  UpdateUserPasswordsTest() : UserFiles("1.12 A39") {}
};

Bytes RecordAt(const std::string& file, size_t i) {
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(1536 * i),
               file.begin() + static_cast<std::ptrdiff_t>(1536 * (i + 1)));
}

TEST_F(UpdateUserPasswordsTest, UpgradesEveryRecordOnceAndASecondPassChangesNothing) {
  const Bytes plain = PatternedRecord("", 1), first = PatternedRecord("same", 2),
              second = PatternedRecord("same", 3);
  const std::string old = AsText(plain) + AsText(first) + AsText(second) + "partial";
  WriteFileBytes(UsersDat(), old);
  ASSERT_TRUE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : Success\n");
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
  const std::string upgraded = ReadFileBytes(UsersNew());
  ASSERT_EQ(upgraded.size(), 3u * 1536);
  EXPECT_EQ(RecordAt(upgraded, 0), plain);
  EXPECT_TRUE(Verifies(RecordAt(upgraded, 1).data() + kBlockAt, "SAME"));
  EXPECT_TRUE(Verifies(RecordAt(upgraded, 2).data() + kBlockAt, "SAME"));
  EXPECT_NE(Block(RecordAt(upgraded, 1).data()), Block(RecordAt(upgraded, 2).data()));

  WriteFileBytes(UsersDat(), upgraded);
  output_.Clear();
  ASSERT_TRUE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : Success\n");
  EXPECT_EQ(ReadFileBytes(UsersNew()), upgraded);
}

TEST_F(UpdateUserPasswordsTest, EmptyFileGivesAnEmptyNewFile) {
  WriteFileBytes(UsersDat(), "");
  ASSERT_TRUE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : Success\n");
  EXPECT_TRUE(FileExists(UsersNew()));
  EXPECT_EQ(ReadFileBytes(UsersNew()), "");
}

TEST_F(UpdateUserPasswordsTest, MissingFileIsNothingToDo) {
  EXPECT_TRUE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : No database found\n");
  EXPECT_FALSE(FileExists(UsersNew()));
}

TEST_F(UpdateUserPasswordsTest, UnopenableFileFails) {
  WriteFileBytes(UsersDat(), AsText(PatternedRecord("pw", 1)));
  platform_.FailOpen("users.dat", EACCES);
  EXPECT_FALSE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO OPEN USERS.DAT\n");
  EXPECT_EQ(platform_.Pauses(), 30);
  EXPECT_FALSE(FileExists(UsersNew()));
}

TEST_F(UpdateUserPasswordsTest, NewFileNotCreatableFails) {
  const std::string old = AsText(PatternedRecord("pw", 1));
  WriteFileBytes(UsersDat(), old);
  platform_.FailOpen("users.new", EACCES);
  EXPECT_FALSE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO CREATE USERS.NEW\n" +
                                testing::ReasonLine(UsersNew(), EACCES));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

TEST_F(UpdateUserPasswordsTest, FullDiskFailsAndRemovesTheNewFile) {
  const std::string old = AsText(PatternedRecord("pw", 1)) + AsText(PatternedRecord("", 2));
  WriteFileBytes(UsersDat(), old);
  platform_.FailWritesAfter("users.new", 100);
  EXPECT_FALSE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO WRITE USERS.NEW\n" +
                                testing::ReasonLine(UsersNew(), ENOSPC));
  EXPECT_FALSE(FileExists(UsersNew()));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

TEST_F(UpdateUserPasswordsTest, EntropyFailureStopsTheUpgrade) {
  const std::string old = AsText(PatternedRecord("", 1)) + AsText(PatternedRecord("pw", 2));
  WriteFileBytes(UsersDat(), old);
  platform_.FailRandom(EIO);
  EXPECT_FALSE(UpdateUserPasswords(Run()));
  EXPECT_EQ(output_.Text(),
            "Updating User records to 1.12 : UNABLE TO OBTAIN RANDOM PASSWORD SALT\n");
  EXPECT_FALSE(FileExists(UsersNew()));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

// The operating system's entropy source replaced by a fixed pattern: the salts are then the
// same from run to run.
class FixedEntropy : public FaultPlatform {
 public:
  FixedEntropy() : FaultPlatform(testing::Posix()) {}
  int Random(void* buffer, size_t count) override {
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(i * 29 + 3);
    return 0;
  }
};

// A users file streamed in blocks of a few records; the engine is restored afterwards.
class StreamedUpgradeTest : public UpdateUserPasswordsTest {
 protected:
  static constexpr uint32_t kBlock = 3;
  void TearDown() override {
    ASSERT_TRUE(UseSha512Engine(WidestSha512Engine()));
    UpdateUserPasswordsTest::TearDown();
  }

  // The upgrade in blocks of kBlock records on jobs_ workers.
  bool UpgradeInBlocks() { return UpdateUserPasswords(Run(jobs_), kBlock); }
  unsigned jobs_ = 0;

  static constexpr size_t kUsers = 14;
  // Five blocks, the last one partial, and a partial record after them; every third record
  // has no legacy password.
  static std::string ManyUsers() {
    std::string file;
    for (uint32_t i = 0; i < kUsers; ++i) {
      file += AsText(PatternedRecord(i % 3 == 2 ? "" : "pw" + std::to_string(i % 5), 100 + i));
    }
    return file + "partial";
  }

  // users.new after a run with the given workers and engine, in blocks of blockRecords, with a
  // fresh salt source over the fixed entropy.
  std::string UpgradedWith(unsigned jobs, Sha512Engine engine, FixedEntropy& entropy, uint32_t blockRecords = kBlock) {
    Files files(entropy);
    SaltSource salts(entropy);
    EXPECT_TRUE(UseSha512Engine(engine));
    output_.Clear();
    EXPECT_TRUE(UpdateUserPasswords(RunOver(files, salts, jobs), blockRecords));
    EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : Success\n");
    return ReadFileBytes(UsersNew());
  }
};

// Each engine in turn; one the processor lacks is skipped.
class StreamedEngineTest : public StreamedUpgradeTest, public ::testing::WithParamInterface<Sha512Engine> {};

std::string EngineName(const ::testing::TestParamInfo<Sha512Engine>& info) {
  const char* names[] = {"Scalar", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Engines, StreamedEngineTest, ::testing::ValuesIn(kSha512Engines), EngineName);

TEST_P(StreamedEngineTest, SameBytesForAnyWorkersAsRecordByRecord) {
  if (!Sha512EngineAvailable(GetParam())) GTEST_SKIP() << "the processor lacks " << Sha512EngineName(GetParam());
  const std::string old = ManyUsers();
  WriteFileBytes(UsersDat(), old);
  FixedEntropy entropy;
  // The reference: the records upgraded one by one, in order, from a salt source over the same
  // entropy.
  SaltSource reference(entropy);
  std::string expected;
  for (size_t i = 0; i < kUsers; ++i) expected += AsText(Upgrade(RecordAt(old, i), reference));
  for (size_t i : {0, 1, 3, 13}) {
    const std::string password = "PW" + std::to_string(i % 5);
    EXPECT_TRUE(Verifies(RecordAt(expected, i).data() + kBlockAt, password)) << "record " << i;
  }
  for (unsigned jobs : {1u, 4u, 64u}) {
    EXPECT_TRUE(UpgradedWith(jobs, GetParam(), entropy) == expected) << jobs << " workers";
  }
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

// More derivations queued than the workers take in one round each (batches of two lane groups)
// and then fewer (one group each): the same bytes as record by record in either case.
TEST_P(StreamedEngineTest, BatchesOfEitherSizeGiveTheSameBytes) {
  if (!Sha512EngineAvailable(GetParam())) GTEST_SKIP() << "the processor lacks " << Sha512EngineName(GetParam());
  const size_t users = 4 * PasswordBatch(GetParam()) + 3;
  std::string old;
  for (uint32_t i = 0; i < users; ++i) old += AsText(PatternedRecord("pw" + std::to_string(i), 300 + i));
  WriteFileBytes(UsersDat(), old);
  FixedEntropy entropy;
  SaltSource reference(entropy);
  std::string expected;
  for (size_t i = 0; i < users; ++i) expected += AsText(Upgrade(RecordAt(old, i), reference));
  struct Case {
    unsigned jobs;
    uint32_t blockRecords;
  };
  for (const Case c : {Case{1, 1000}, Case{2, 1000}, Case{1, 5}, Case{3, 7}}) {
    EXPECT_TRUE(UpgradedWith(c.jobs, GetParam(), entropy, c.blockRecords) == expected)
        << c.jobs << " workers, blocks of " << c.blockRecords;
  }
}

// A failure while later blocks are being derived: the step stops, every worker is joined,
// the incomplete users.new goes and users.dat stays.
TEST_F(StreamedUpgradeTest, AFailureAmidTheBlocksKeepsTheOldFile) {
  struct Case {
    const char* name;
    std::function<void(FaultPlatform&)> fault;
    const char* message;
    int reason;  // the error said for users.new after the message (0: no such line)
  };
  const Case cases[] = {
      {"write", [](FaultPlatform& p) { p.FailWritesAfter("users.new", 1536 * 4); }, "UNABLE TO WRITE USERS.NEW",
       ENOSPC},
      {"read", [](FaultPlatform& p) { p.FailReadsAfter("users.dat", 1536 * 7); }, "UNABLE TO READ USERS.DAT", 0},
      {"close", [](FaultPlatform& p) { p.FailCloses("users.new"); }, "UNABLE TO WRITE USERS.NEW", EIO},
  };
  const std::string old = ManyUsers();
  WriteFileBytes(UsersDat(), old);
  for (const Case& c : cases) {
    output_.Clear();
    FaultPlatform platform(testing::Posix());
    Files files(platform);
    SaltSource salts(platform);
    c.fault(platform);
    EXPECT_FALSE(UpdateUserPasswords(RunOver(files, salts, 8), kBlock)) << c.name;
    const std::string reason = c.reason == 0 ? "" : testing::ReasonLine(UsersNew(), c.reason);
    EXPECT_EQ(output_.Text(), std::string("Updating User records to 1.12 : ") + c.message + "\n" + reason) << c.name;
    EXPECT_FALSE(FileExists(UsersNew())) << c.name;
    EXPECT_EQ(ReadFileBytes(UsersDat()), old) << c.name;
  }
}

TEST_F(StreamedUpgradeTest, EntropyFailureAtALaterBlockStopsTheUpgrade) {
  std::string old;
  for (uint32_t i = 0; i < 10; ++i) old += AsText(PatternedRecord("", i));
  old += AsText(PatternedRecord("late", 10)) + AsText(PatternedRecord("later", 11));
  WriteFileBytes(UsersDat(), old);
  jobs_ = 4;
  platform_.FailRandom(EIO);
  EXPECT_FALSE(UpgradeInBlocks());
  EXPECT_EQ(output_.Text(), "Updating User records to 1.12 : UNABLE TO OBTAIN RANDOM PASSWORD SALT\n");
  EXPECT_FALSE(FileExists(UsersNew()));
  EXPECT_EQ(ReadFileBytes(UsersDat()), old);
}

TEST_F(StreamedUpgradeTest, ProgressGoesToATerminalOnlyAndStandardOutputStaysTheSame) {
  WriteFileBytes(UsersDat(), ManyUsers());
  jobs_ = 3;
  for (bool terminal : {false, true}) {
    // Every reading of the clock moves it by half a second: each block is then due.
    testing::TerminalPlatform platform(testing::Posix(), terminal, 500);
    testing::CaptureOutput capture(platform);
    Files files(platform);
    SaltSource salts(platform);
    ASSERT_TRUE(UpdateUserPasswords(RunOver(files, salts, jobs_), kBlock));
    EXPECT_EQ(capture.Text(), "Updating User records to 1.12 : Success\n");
    if (!terminal) {
      EXPECT_EQ(platform.ErrorText(), "");
      continue;
    }
    const std::string& shown = platform.ErrorText();
    EXPECT_NE(shown.find("Upgrading passwords: 6 of 14 users"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Upgrading passwords: 14 of 14 users"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 3), "\x1b[K") << "erased at the end";
  }
}

}  // namespace
}  // namespace tarpon
