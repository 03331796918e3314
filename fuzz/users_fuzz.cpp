// User records: the legacy record into the 1.12 layout, then the password upgrade of the
// result, and the password upgrade of the bytes taken as a 1.12 record.
#include "convert/passwords.h"
#include "convert/users.h"
#include "fuzz/fuzz_support.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> legacy = fuzz::RecordFrom(data, size, kUserRecordSize);
  std::vector<uint8_t> zeroed(kUserRecordSize, 0);
  std::vector<uint8_t> filled(kUserRecordSize, 0xA5);
  fuzz::Check(ConvertLegacyUserRecord(legacy.data(), zeroed.data()), "ConvertLegacyUserRecord failed");
  fuzz::Check(ConvertLegacyUserRecord(legacy.data(), filled.data()), "ConvertLegacyUserRecord failed");
  fuzz::Check(zeroed == filled, "ConvertLegacyUserRecord left bytes of its output unset");

  static SaltSource salts(fuzz::HarnessPlatform());
  std::vector<uint8_t> upgraded(kUserRecordSize, 0);
  (void)UpgradeUserPassword(zeroed.data(), upgraded.data(), salts);
  std::vector<uint8_t> direct(kUserRecordSize, 0);
  (void)UpgradeUserPassword(legacy.data(), direct.data(), salts);
  return 0;
}
