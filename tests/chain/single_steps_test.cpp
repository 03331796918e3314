// Single steps of the real chain, started from a stored version in the middle of the chain.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "convert/events.h"
#include "convert/file_bases.h"
#include "convert/message_bases.h"
#include "convert/servers.h"
#include "convert/users.h"
#include "support/record.h"
#include "tests/chain/chain_fixture.h"

namespace tarpon::chain {
namespace {

using testing::FileExists;
using testing::FileSize;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

class SingleStepTest : public ChainTest {
 protected:
  // Writes version into the version field of tarpon.dat on disk.
  void StoreVersion(const std::string& version) {
    std::string config = ReadFileBytes(Root() + "tarpon.dat");
    PutString(reinterpret_cast<uint8_t*>(config.data()), Field{0, 9}, version);
    WriteFileBytes(Root() + "tarpon.dat", config);
  }
  // Every user record of users.dat holds a scheme-2 block of its own password.
  void ExpectEveryPasswordVerifies() {
    const std::string users = ReadFileBytes(Data() + "users.dat");
    ASSERT_EQ(users.size(), options_.Users * user_112::kSize);
    for (uint32_t i = 0; i < options_.Users; ++i) {
      const auto* r = reinterpret_cast<const uint8_t*>(users.data()) + i * user_112::kSize;
      EXPECT_TRUE(VerifiesPassword(r + user_112::PasswordBlock.Offset, sample::MakeUser(options_, i).Password))
          << "user " << i + 1;
    }
  }
  // Runs the record step from a stored 1.12 A37; the password step after it fails, so the run
  // ends at 1.12 A39.
  void RunRecordStep() {
    Build();
    StoreVersion("1.12 A37");
    Conversions c = RealConversions();
    c[Conversion::UserPasswords] = [] { return false; };
    ASSERT_EQ(Run(c), 1);  // ends short of the latest revision
  }
};

TEST_F(SingleStepTest, StoredA37SwapsTheFiveRecordFilesAndStampsA39) {
  RunRecordStep();
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A39");
  const struct {
    const char* name;
    uint32_t size;
    uint32_t records;
  } files[] = {{"users", user_112::kSize, options_.Users},
               {"mbases", message_area_112::kSize, options_.MessageBases},
               {"fbases", file_area_112::kSize, options_.FileAreas}};
  for (const auto& f : files) {
    EXPECT_EQ(FileSize(Data() + f.name + ".dat"), int64_t{f.size} * f.records) << f.name;
    EXPECT_FALSE(FileExists(Data() + f.name + ".new")) << f.name;
  }
  for (const auto& [name, size] : {std::pair{"event", event_entry_112::kSize}, {"servers", server_entry_112::kSize}}) {
    EXPECT_EQ(FileSize(Data() + name + ".dat") % size, 0) << name;
    EXPECT_GT(FileSize(Data() + name + ".dat"), 0) << name;
    EXPECT_FALSE(FileExists(Data() + name + ".new")) << name;
  }
  EXPECT_EQ(FileSize(Root() + "tarpon.dat"), 5282);
}

TEST_F(SingleStepTest, PasswordModeAtA40UpgradesThePasswordsWithoutStamping) {
  RunRecordStep();
  StoreVersion("1.12 A40");
  EXPECT_EQ(Run(RealConversions(), "PassWord"), 0);
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A40");
  ExpectEveryPasswordVerifies();
  EXPECT_FALSE(FileExists(Data() + "users.new"));
  EXPECT_EQ(output_.find("Complete!"), std::string::npos);
}

TEST_F(SingleStepTest, StoredA39UpgradesEveryPasswordAndStampsA40) {
  RunRecordStep();
  std::filesystem::rename(Data() + "prompts.dat", Root() + "prompts.dat");  // stop after the stamp
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A40");
  ExpectEveryPasswordVerifies();
}

TEST_F(SingleStepTest, StoredA46BecomesAnA47FileOf8192Bytes) {
  Build();
  StoreVersion("1.12 A46");
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(DataVersionOnDisk(), "1.12 A47");
  EXPECT_EQ(FileSize(Root() + "tarpon.dat"), 8192);
}

}  // namespace
}  // namespace tarpon::chain
