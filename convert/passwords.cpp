// Password blocks and the upgrade of plain-text passwords to salted derived keys.
#include "convert/passwords.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "convert/record_stream.h"
#include "convert/users.h"
#include "support/hash.h"
#include "support/platform.h"
#include "support/strings.h"

namespace tarpon {
namespace {

// The salt generator: SHA-512 over a 64-byte seed from the operating system and a block
// counter, so the output is unpredictable without the seed and never repeats within a run.
struct SaltGenerator {
  bool Seeded = false;
  uint8_t Seed[64] = {};
  uint64_t Counter = 0;
  uint8_t Pool[64] = {};
  size_t Used = sizeof(Pool);
};
SaltGenerator generator;

bool SeedGenerator() {
  uint8_t seed[sizeof(generator.Seed)];
  if (Sys().Random(seed, sizeof(seed)) != 0) return false;
  std::memcpy(generator.Seed, seed, sizeof(seed));
  std::memset(seed, 0, sizeof(seed));
  generator.Counter = 0;
  generator.Used = sizeof(generator.Pool);
  generator.Seeded = true;
  return true;
}

uint8_t NextGeneratorByte() {
  if (generator.Used == sizeof(generator.Pool)) {
    uint8_t input[sizeof(generator.Seed) + 8];
    std::memcpy(input, generator.Seed, sizeof(generator.Seed));
    Store64(input + sizeof(generator.Seed), generator.Counter++);
    Sha512Digest(generator.Pool, input, sizeof(input));
    generator.Used = 0;
  }
  return generator.Pool[generator.Used++];
}

void WriteTextBlock(uint8_t scheme, std::string_view password, uint8_t* block) {
  const std::string text(password.substr(0, password_block::Text.Size));
  const std::string stored = scheme == password_block::kSchemeUpperText ? UpperText(text) : text;
  std::memset(block, 0, password_block::kSize);
  Put8(block, password_block::Scheme, scheme);
  std::memcpy(block + password_block::Text.Offset, stored.data(), stored.size());
}

bool WriteDerivedKeyBlock(std::string_view password, uint8_t* block, int32_t iterations) {
  uint8_t digest[kSha512DigestLength];
  Sha512Digest(digest, reinterpret_cast<const uint8_t*>(password.data()),
               static_cast<uint16_t>(password.size()));
  uint8_t salt[kPasswordSaltLength];
  if (!DrawSaltBytes(salt, sizeof(salt))) return false;
  const RecHashDescriptor* sha512 = FindHashDescriptor(kSha512Id);
  uint8_t key[kPasswordKeyLength];
  const std::string_view digestText(reinterpret_cast<const char*>(digest), sizeof(digest));
  if (sha512 == nullptr ||
      DeriveKeyPbkdf2Text(sha512, digestText, salt, sizeof(salt), iterations, key, sizeof(key)) !=
          kPbkdf2Ok) {
    return false;
  }
  Put8(block, password_block::Scheme, password_block::kSchemeDerivedKey);
  PutI32(block, password_block::Iterations, iterations);
  std::memcpy(block + password_block::Salt.Offset, salt, sizeof(salt));
  std::memcpy(block + password_block::Key.Offset, key, sizeof(key));
  return true;
}

}  // namespace

bool DrawSaltBytes(uint8_t* salt, size_t count) {
  if (!generator.Seeded && !SeedGenerator()) return false;
  for (size_t i = 0; i < count; ++i) {
    // Rejecting 255 keeps the 255 remaining values equally likely; a modulo would not.
    uint8_t b;
    do {
      b = NextGeneratorByte();
    } while (b == 255);
    salt[i] = b;
  }
  return true;
}

void ResetSaltGenerator() { generator = SaltGenerator{}; }

bool SetPasswordBlock(uint8_t scheme, std::string_view password, uint8_t* block,
                      int32_t iterations) {
  password = password.substr(0, kShortStringMax);
  switch (scheme) {
    case password_block::kSchemeUpperText:
    case password_block::kSchemeText:
      WriteTextBlock(scheme, password, block);
      return true;
    case password_block::kSchemeDerivedKey:
      return WriteDerivedKeyBlock(password, block, iterations);
    default:
      return false;
  }
}

bool UpgradeUserPassword(const uint8_t* oldRecord, uint8_t* newRecord) {
  std::memcpy(newRecord, oldRecord, kUserRecordSize);
  if (Get8(oldRecord, user_112::LegacyPassword) == 0) return true;
  const std::string password = UpperText(GetString(oldRecord, user_112::LegacyPassword));
  if (!SetPasswordBlock(password_block::kSchemeDerivedKey, password,
                        newRecord + user_112::PasswordBlock.Offset, kPasswordIterations)) {
    return false;
  }
  std::memset(newRecord + user_112::LegacyPassword.Offset, 0, user_112::LegacyPassword.Size);
  return true;
}

bool UpdateUserPasswords() {
  RecordFileConversion c;
  c.Progress = "Updating User records to 1.12 : ";
  c.OldName = "users.dat";
  c.NewName = "users.new";
  c.OldSize = kUserRecordSize;
  c.NewSize = kUserRecordSize;
  c.MissingText = "No database found";
  c.OpenFailText = "UNABLE TO OPEN USERS.DAT";
  c.CreateFailText = "UNABLE TO CREATE USERS.NEW";
  c.Convert = &UpgradeUserPassword;
  c.ConvertFailText = "UNABLE TO OBTAIN RANDOM PASSWORD SALT";
  return ConvertRecordFile(c);
}

}  // namespace tarpon
