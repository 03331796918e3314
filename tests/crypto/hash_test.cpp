// SHA-512, HMAC-SHA-512, PBKDF2-HMAC-SHA-512 and the descriptor registry, checked against the
// published vectors and against OpenSSL as an independent implementation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/hash.h"

namespace tarpon {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromText(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Takes two digits at a time, so "0b0c" gives the bytes 0x0b and 0x0c. The bound i + 1 < size
// drops an odd last digit instead of reading past the end.
Bytes FromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Writes the high half of each byte first, so 0x0b becomes "0b". Comparing digests as text makes a
// failing test print readable values.
std::string ToHex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// One-shot digest used as the local reference. The length is narrowed to 16 bits, so a message
// must stay below 65536 bytes; the longest one given here has 999.
Bytes Sha512Of(const Bytes& m) {
  Bytes d(64);
  Sha512Digest(d.data(), m.data(), static_cast<uint16_t>(m.size()));
  return d;
}

// Draws from the caller's generator by reference, so successive calls continue one sequence. With
// the fixed seeds used in the tests, a failing round comes back with the same bytes on every run.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Adds nothing to the googletest base; it is a common name for the plain tests and the base from
// which EngineTest builds its parameterised fixture.
class HashTest : public ::testing::Test {};

// FIPS 180-4 examples (NIST "SHA-512" example values) and the empty message.
TEST_F(HashTest, Sha512KnownAnswers) {
  struct Case {
    const char* message;
    const char* digest;
  };
  const Case cases[] = {
      {"abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {"",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
       "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
       "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(Sha512Of(FromText(c.message))), c.digest) << "message \"" << c.message << "\"";
  }
}

// Lengths 0 to 400 cross each padding edge of the first four blocks. The 0x80 byte and the 16-byte
// length still fit after 111 bytes but not after 112, and the same happens at 239 and 240 and at
// 367 and 368.
TEST_F(HashTest, Sha512MatchesOpenSslAtEveryLengthAroundTheBlocks) {
  std::mt19937 rng(512);
  const Bytes data = RandomBytes(rng, 400);
  for (size_t n = 0; n <= data.size(); ++n) {
    uint8_t expected[64];
    SHA512(data.data(), n, expected);
    // Copies exactly n bytes into a vector of their own, so the function under test gets a buffer
    // that ends where the message ends.
    Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(ToHex(Sha512Of(part)), ToHex(expected, 64)) << "length " << n;
  }
}

TEST_F(HashTest, Sha512StreamingInRandomPiecesEqualsOneShot) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    const Bytes data = RandomBytes(rng, rng() % 1000);
    HashState state;
    Sha512Start(state);
    for (size_t at = 0; at < data.size();) {
      // A piece may be 0 to 199 bytes, so empty additions are exercised, as are pieces longer than
      // a 128-byte block. The min keeps the last piece inside the data.
      const size_t piece = std::min<size_t>(rng() % 200, data.size() - at);
      Sha512Add(state, data.data() + at, static_cast<int32_t>(piece));
      at += piece;
    }
    Sha512Add(state, data.data(), -5);  // a negative length feeds nothing
    Bytes streamed(64);
    Sha512Finish(state, streamed.data());
    ASSERT_EQ(ToHex(streamed), ToHex(Sha512Of(data))) << "round " << round;
  }
}

// Finishing has to wipe the state, since it holds values derived from the message. The whole area
// of kHashStateSize bytes is compared with that of a value-initialised state, so a leftover in any
// byte fails the test.
TEST_F(HashTest, Sha512FinishClearsTheWorkingState) {
  HashState state;
  Sha512Start(state);
  const Bytes m = FromText("some message");
  Sha512Add(state, m.data(), static_cast<int32_t>(m.size()));
  uint8_t digest[64];
  Sha512Finish(state, digest);
  const HashState cleared{};
  EXPECT_EQ(std::memcmp(state.Area, cleared.Area, kHashStateSize), 0);
}

// The digest of a bit message, computed by padding it by hand as FIPS 180-4 5.1.2 describes
// and running OpenSSL's compression function over the padded blocks.
Bytes HandPaddedBitDigest(const Bytes& whole, uint8_t lastByte, int bits) {
  Bytes padded = whole;
  // The shifted mask keeps the top bits of the last byte, and the next line sets the bit right
  // after them. For 0xA5 with 5 bits, the low byte of 0xFF00 >> 5 is 0xF8, so 0xA0 is kept; adding
  // 0x80 >> 5, which is 0x04, pushes 0xA4.
  const uint8_t kept = static_cast<uint8_t>(lastByte & (0xFF00 >> bits));
  padded.push_back(static_cast<uint8_t>(kept | (0x80 >> bits)));
  while (padded.size() % 128 != 112) padded.push_back(0);
  // Counts bits, not bytes: three whole bytes and 5 bits give 29.
  const uint64_t bitLength = whole.size() * 8 + static_cast<uint64_t>(bits);
  // The length field has 128 bits, stored high byte first. These eight zero bytes are its upper
  // half and the next line writes the lower half, which fills the last block from 112 to exactly
  // 128 bytes.
  for (int i = 0; i < 8; ++i) padded.push_back(0);
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<uint8_t>(bitLength >> (8 * i)));
  SHA512_CTX ctx;
  SHA512_Init(&ctx);
  // SHA512_Transform only compresses one block and adds no padding of its own, so the hand-made
  // padding is what counts. Calling SHA512_Final here would pad a second time.
  for (size_t at = 0; at < padded.size(); at += 128) SHA512_Transform(&ctx, padded.data() + at);
  Bytes digest;
  // The digest is the eight state words in order, each written high byte first whatever the byte
  // order of the processor.
  for (uint64_t h : ctx.h) {
    for (int i = 7; i >= 0; --i) digest.push_back(static_cast<uint8_t>(h >> (8 * i)));
  }
  return digest;
}

// Streams the whole bytes first and hands over the partial byte only at the end, since
// Sha512FinishBits takes it together with the bit count. Valid counts are 1 to 7; the tests below
// also pass others on purpose.
Bytes FinishBitsDigest(const Bytes& whole, uint8_t lastByte, int16_t bits) {
  HashState state;
  Sha512Start(state);
  Sha512Add(state, whole.data(), static_cast<int32_t>(whole.size()));
  Bytes digest(64);
  Sha512FinishBits(state, digest.data(), lastByte, bits);
  return digest;
}

TEST_F(HashTest, Sha512FinishBitsEqualsTheHandPaddedBitMessage) {
  // wholeBytes counts the complete bytes before the partial one; bits says how many top bits of
  // lastByte belong to the message.
  struct Case {
    size_t wholeBytes;
    uint8_t lastByte;
    int16_t bits;
  };
  // 111 + 1 bytes leave exactly room for the length; 112 and 127 push it into a second block.
  const Case cases[] = {{0, 0xFF, 1}, {0, 0x00, 7}, {3, 0xA5, 5},   {111, 0x5A, 7},
                        {112, 0xC3, 3}, {127, 0x81, 4}, {128, 0x7E, 2}, {200, 0xF0, 6}};
  std::mt19937 rng(2);
  for (const Case& c : cases) {
    const Bytes whole = RandomBytes(rng, c.wholeBytes);
    EXPECT_EQ(ToHex(FinishBitsDigest(whole, c.lastByte, c.bits)),
              ToHex(HandPaddedBitDigest(whole, c.lastByte, c.bits)))
        << c.wholeBytes << " bytes + " << c.bits << " bits";
  }
}

// With a count of 3 only the top three bits matter. 0xA0 and 0xBF both begin with 101 and must
// agree, while 0x80 begins with 100 and must differ, which shows that the third bit is still
// counted.
TEST_F(HashTest, Sha512FinishBitsIgnoresTheBitsBeyondTheCount) {
  const Bytes whole = FromText("abc");
  EXPECT_EQ(ToHex(FinishBitsDigest(whole, 0xA0, 3)), ToHex(FinishBitsDigest(whole, 0xBF, 3)));
  EXPECT_NE(ToHex(FinishBitsDigest(whole, 0xA0, 3)), ToHex(FinishBitsDigest(whole, 0x80, 3)));
}

// For these counts the last byte must be left out altogether. Had 8 been taken as a full byte,
// 0x61 would have been appended to "abc" and the digests would differ.
TEST_F(HashTest, Sha512FinishBitsOutsideOneToSevenIsAPlainFinish) {
  const Bytes whole = FromText("abc");
  for (int16_t bits : {0, 8, -1, 16, 32767}) {
    EXPECT_EQ(ToHex(FinishBitsDigest(whole, 0x61, bits)), ToHex(Sha512Of(whole))) << bits;
  }
}

// Runs start, add and finish in the order the state needs. The output buffer is fixed at 64 bytes,
// so the descriptor's digest must not be longer than that.
Bytes Hmac(const RecHashDescriptor* d, const Bytes& key, const Bytes& data) {
  RecHmacState state;
  HmacStart(state, d, key.data(), static_cast<uint16_t>(key.size()));
  HmacAdd(state, data.data(), static_cast<int32_t>(data.size()));
  Bytes mac(64);
  HmacFinish(state, mac.data());
  return mac;
}

// RFC 4231, test cases 1 to 7, HMAC-SHA-512 (case 5 truncated to 128 bits).
TEST_F(HashTest, HmacSha512Rfc4231) {
  // The expected value may be shorter than a full digest, as it is for case 5.
  struct Case {
    int number;
    Bytes key;
    Bytes data;
    const char* mac;
  };
  const Case cases[] = {
      {1, Bytes(20, 0x0b), FromText("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
      {2, FromText("Jefe"), FromText("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {3, Bytes(20, 0xaa), Bytes(50, 0xdd),
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
       "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
      {4, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
       "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
      {5, Bytes(20, 0x0c), FromText("Test With Truncation"), "415fad6271580a531d4179bc891d87a6"},
      {6, Bytes(131, 0xaa), FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
      {7, Bytes(131, 0xaa),
       FromText("This is a test using a larger than block-size key and a larger than block-size "
                "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
       "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
  };
  const RecHashDescriptor* sha512 = FindHashDescriptor(kSha512Id);
  for (const Case& c : cases) {
    const std::string mac = ToHex(Hmac(sha512, c.key, c.data));
    // Only as many digits as the expected text has are compared. Case 5 lists 32 hex digits, which
    // are 16 bytes or 128 bits; the other cases list all 128 digits.
    EXPECT_EQ(mac.substr(0, std::strlen(c.mac)), c.mac) << "test case " << c.number;
  }
}

// HMAC pads a key of up to one block with zeros and replaces a longer one by its digest. The
// lengths 127, 128 and 129 surround that limit for the 128-byte block of SHA-512.
TEST_F(HashTest, HmacKeyOfBlockLengthIsUsedDirectlyAndALongerOneIsDigested) {
  const RecHashDescriptor* sha512 = FindHashDescriptor(kSha512Id);
  const Bytes data = FromText("message");
  std::mt19937 rng(3);
  for (size_t length : {127u, 128u, 129u, 300u}) {
    const Bytes key = RandomBytes(rng, length);
    uint8_t expected[64];
    unsigned int n = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
         expected, &n);
    EXPECT_EQ(ToHex(Hmac(sha512, key, data)), ToHex(expected, 64)) << "key length " << length;
    // If the key was digested first, passing its digest as the key must give the same MAC. That
    // has to hold for 129 and 300 bytes but not for 127 and 128, so a limit that is off by one
    // shows up here even without OpenSSL.
    const bool digested =
        ToHex(Hmac(sha512, key, data)) == ToHex(Hmac(sha512, Sha512Of(key), data));
    EXPECT_EQ(digested, length > 128) << "key length " << length;
  }
}

// A null descriptor is remembered in the state, and the later add and finish calls must then do
// nothing. The 0xEE filler makes any write to the output visible.
TEST_F(HashTest, HmacWithoutADescriptorLeavesTheOutputUntouched) {
  RecHmacState state;
  const Bytes key = FromText("key");
  HmacStart(state, nullptr, key.data(), 3);
  EXPECT_EQ(state.Descriptor, nullptr);
  HmacAdd(state, key.data(), 3);
  Bytes out(64, 0xEE);
  HmacFinish(state, out.data());
  EXPECT_EQ(out, Bytes(64, 0xEE));

  // A block longer than the key block cannot be keyed: treated as no descriptor.
  RecHashDescriptor wide = Sha512Descriptor();
  // The wide descriptor is otherwise a valid SHA-512 one, so its block length alone must cause the
  // refusal. One byte over the limit is the smallest value that does.
  wide.BlockLength = kHmacKeyBlockSize + 1;
  HmacStart(state, &wide, key.data(), 3);
  EXPECT_EQ(state.Descriptor, nullptr);
}

// Reference derivation through OpenSSL, which returns 1 on success. The check on that result keeps
// a failed reference call from passing as a key of zeros.
Bytes OpenSslPbkdf2(const Bytes& password, const Bytes& salt, int iterations, size_t keyLength) {
  Bytes key(keyLength);
  const int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                   static_cast<int>(password.size()), salt.data(),
                                   static_cast<int>(salt.size()), iterations, EVP_sha512(),
                                   static_cast<int>(keyLength), key.data());
  EXPECT_EQ(ok, 1);
  return key;
}

// Derives through the registered SHA-512 descriptor and expects success, so tests of the error
// codes call DeriveKeyPbkdf2 directly instead.
Bytes Pbkdf2(const Bytes& password, const Bytes& salt, int32_t iterations, int32_t keyLength) {
  // A negative key length would turn into a huge size_t, so the buffer size is held at 0 while the
  // original length still goes to the function.
  Bytes key(static_cast<size_t>(std::max(keyLength, 0)));
  const int16_t code = DeriveKeyPbkdf2(FindHashDescriptor(kSha512Id), password.data(),
                                       static_cast<uint16_t>(password.size()), salt.data(),
                                       static_cast<int32_t>(salt.size()), iterations, key.data(),
                                       keyLength);
  EXPECT_EQ(code, kPbkdf2Ok);
  return key;
}

// PBKDF2-HMAC-SHA-512 (RFC 8018) for the RFC 6070 inputs "password" / "salt", 64-byte keys:
// the widely published SHA-512 values of those inputs.
TEST_F(HashTest, Pbkdf2Sha512KnownAnswers) {
  struct Case {
    int32_t iterations;
    const char* key;
  };
  const Case cases[] = {
      {1,
       "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
       "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce"},
      {2,
       "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53c"
       "f76cab2868a39b9f7840edce4fef5a82be67335c77a6068e04112754f27ccf4e"},
      {4096,
       "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"
       "143f30602641b3d55cd335988cb36b84376060ecd532e039b742a239434af2d5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(Pbkdf2(FromText("password"), FromText("salt"), c.iterations, 64)), c.key)
        << c.iterations << " iterations";
  }
}

// A digest gives 64 bytes, so 100 bytes need one full block and 36 bytes of a second. Each block
// depends on its own counter and not on the total length, which is why the first 64 bytes must
// equal the 64-byte key.
TEST_F(HashTest, Pbkdf2KeyOfHundredBytesTakesTwoBlocks) {
  const Bytes key = Pbkdf2(FromText("password"), FromText("salt"), 2, 100);
  EXPECT_EQ(ToHex(key), ToHex(OpenSslPbkdf2(FromText("password"), FromText("salt"), 2, 100)));
  EXPECT_EQ(ToHex(Bytes(key.begin(), key.begin() + 64)),
            ToHex(Pbkdf2(FromText("password"), FromText("salt"), 2, 64)));
}

// Asking for no key is a success, not an error. The lengths below zero matter because the
// parameter is signed; treated as unsigned they would overrun the 8-byte buffer.
TEST_F(HashTest, Pbkdf2KeyLengthZeroOrBelowWritesNothing) {
  const RecHashDescriptor* sha512 = FindHashDescriptor(kSha512Id);
  const Bytes pw = FromText("pw"), salt = FromText("salt");
  for (int32_t length : {0, -1, -64}) {
    Bytes key(8, 0xEE);
    EXPECT_EQ(DeriveKeyPbkdf2(sha512, pw.data(), 2, salt.data(), 4, 10, key.data(), length),
              kPbkdf2Ok);
    EXPECT_EQ(key, Bytes(8, 0xEE)) << "key length " << length;
  }
}

TEST_F(HashTest, Pbkdf2IterationCountZeroOrBelowWritesZeroBytes) {
  for (int32_t iterations : {0, -1}) {
    EXPECT_EQ(Pbkdf2(FromText("pw"), FromText("salt"), iterations, 70), Bytes(70, 0));
  }
}

// The codes have an order: a missing descriptor is reported first, then a digest length of 0, and
// only then missing input. The rows with two faults at once pin that order down.
TEST_F(HashTest, Pbkdf2ResultCodesWriteNothing) {
  const RecHashDescriptor* sha512 = FindHashDescriptor(kSha512Id);
  // A copy is altered, because the registry's own descriptor is shared by the other tests.
  RecHashDescriptor noDigest = *sha512;
  noDigest.DigestLength = 0;
  const uint8_t pw[] = {'p', 'w'};
  const uint8_t salt[] = {'s'};
  struct Case {
    const char* what;
    const RecHashDescriptor* d;
    const uint8_t* password;
    uint16_t passwordLength;
    const uint8_t* salt;
    int32_t saltLength;
    // The code expected for this row; in every row the key must also stay untouched.
    int16_t code;
  };
  const Case cases[] = {
      {"no descriptor", nullptr, pw, 2, salt, 1, kPbkdf2NoDescriptor},
      {"no descriptor before bad arguments", nullptr, nullptr, 2, salt, 1, kPbkdf2NoDescriptor},
      {"digest length 0", &noDigest, pw, 2, salt, 1, kPbkdf2NoDigest},
      {"digest length 0 before bad arguments", &noDigest, nullptr, 2, salt, 1, kPbkdf2NoDigest},
      {"missing password", sha512, nullptr, 2, salt, 1, kPbkdf2MissingInput},
      {"missing salt of length 1", sha512, pw, 2, nullptr, 1, kPbkdf2MissingInput},
  };
  for (const Case& c : cases) {
    Bytes key(64, 0xEE);
    EXPECT_EQ(DeriveKeyPbkdf2(c.d, c.password, c.passwordLength, c.salt, c.saltLength, 1,
                              key.data(), 64),
              c.code)
        << c.what;
    EXPECT_EQ(key, Bytes(64, 0xEE)) << c.what;
  }
}

// A null reference is an error only when its length says there should be bytes. With length 0 it
// is an empty password or salt, and the result must match OpenSSL for empty input.
TEST_F(HashTest, Pbkdf2MissingReferencesOfLengthZeroAreEmptyInputs) {
  const RecHashDescriptor* sha512 = FindHashDescriptor(kSha512Id);
  Bytes key(64);
  ASSERT_EQ(DeriveKeyPbkdf2(sha512, nullptr, 0, nullptr, 0, 3, key.data(), 64), kPbkdf2Ok);
  EXPECT_EQ(ToHex(key), ToHex(OpenSslPbkdf2(Bytes(), Bytes(), 3, 64)));
}

// The key must come from the seven characters of "Secret!" alone. A terminating zero or a length
// byte taken along would be part of the password and change the result.
TEST_F(HashTest, Pbkdf2TextUsesTheCharactersOfTheString) {
  const RecHashDescriptor* sha512 = FindHashDescriptor(kSha512Id);
  const Bytes salt = FromText("NaCl");
  Bytes key(64);
  ASSERT_EQ(DeriveKeyPbkdf2Text(sha512, "Secret!", salt.data(), 4, 5, key.data(), 64), kPbkdf2Ok);
  EXPECT_EQ(ToHex(key), ToHex(OpenSslPbkdf2(FromText("Secret!"), salt, 5, 64)));
}

TEST_F(HashTest, Pbkdf2AgreesWithOpenSslOnRandomInputs) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 300; ++round) {
    // Passwords up to 200 bytes also exercise keys longer than the block.
    const Bytes password = RandomBytes(rng, rng() % 201);
    // Salts run from 0 to 64 bytes, so some are empty.
    const Bytes salt = RandomBytes(rng, rng() % 65);
    const int iterations = 1 + static_cast<int>(rng() % 12);
    // Key lengths from 1 to 200 take one to four digest blocks, and most of them cut the last
    // block short.
    const int32_t keyLength = 1 + static_cast<int32_t>(rng() % 200);
    ASSERT_EQ(ToHex(Pbkdf2(password, salt, iterations, keyLength)),
              ToHex(OpenSslPbkdf2(password, salt, iterations, static_cast<size_t>(keyLength))))
        << "round " << round << ": password " << password.size() << ", salt " << salt.size()
        << ", iterations " << iterations << ", key " << keyLength;
  }
}

TEST_F(HashTest, RegistryHoldsSha512UnderIdSeven) {
  const RecHashDescriptor* d = FindHashDescriptor(7);
  ASSERT_NE(d, nullptr);
  // The lookup must return the one shared descriptor and not a copy, because the addresses are
  // compared.
  EXPECT_EQ(d, &Sha512Descriptor());
  EXPECT_EQ(d->Signature, 0x3D7A);
  EXPECT_EQ(d->DescriptorSize, 100);
  EXPECT_EQ(d->Version, 0x00020002u);
  EXPECT_EQ(d->BlockLength, 128);
  EXPECT_EQ(d->DigestLength, 64);
  EXPECT_EQ(d->AlgorithmId, 7);
  // The name is stored with its length in the first byte, so the text starts at index 1 and has
  // AlgorithmName[0] characters, 6 for "SHA512".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d->AlgorithmName + 1), d->AlgorithmName[0]),
            "SHA512");
  ASSERT_EQ(d->OidArcCount, 9);
  // These arcs are the registered object identifier of SHA-512, 2.16.840.1.101.3.4.2.3.
  EXPECT_EQ(std::vector<uint32_t>(d->OidArcs, d->OidArcs + 9),
            (std::vector<uint32_t>{2, 16, 840, 1, 101, 3, 4, 2, 3}));
  // The loop starts below zero and includes kHashSlotCount itself, so ids outside the range must
  // give null just like the ids without an algorithm.
  for (int32_t id = -1; id <= kHashSlotCount; ++id) {
    if (id == kSha512Id) continue;
    EXPECT_EQ(FindHashDescriptor(id), nullptr) << "id " << id;
  }
}

TEST_F(HashTest, DigestWithGoesThroughTheDescriptor) {
  const Bytes m = FromText("abc");
  Bytes digest(64, 0xEE);
  DigestWith(FindHashDescriptor(kSha512Id), digest.data(), m.data(), 3);
  EXPECT_EQ(digest, Sha512Of(m));

  // Only the signature of this copy is changed, while its entry points stay usable. The refusal
  // must therefore come from the signature check, and a refused call must leave the output as it
  // was.
  RecHashDescriptor spoiled = Sha512Descriptor();
  spoiled.Signature = 1;
  const RecHashDescriptor* refused[] = {nullptr, &spoiled};
  for (const RecHashDescriptor* d : refused) {
    Bytes untouched(64, 0xEE);
    DigestWith(d, untouched.data(), m.data(), 3);
    EXPECT_EQ(untouched, Bytes(64, 0xEE));
  }
}

// A descriptor with entry points of its own is not recognised as SHA-512, so its derivation
// takes the general HMAC path; both paths must agree with OpenSSL.
void WrappedStart(HashState& state) { Sha512Start(state); }

// With only the start function replaced by a wrapper of the same effect, the results must stay
// equal while the route differs. Passwords of up to 200 bytes, salts of up to 139 bytes and
// 100-byte keys take the general path through long keys, long salts and a second output block.
TEST_F(HashTest, Pbkdf2OverAnotherDescriptorTakesTheGeneralPathAndAgrees) {
  static RecHashDescriptor wrapped;
  wrapped = Sha512Descriptor();
  wrapped.StartFn = &WrappedStart;
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round) {
    const Bytes password = RandomBytes(rng, rng() % 201);
    const Bytes salt = RandomBytes(rng, rng() % 140);
    Bytes key(100);
    ASSERT_EQ(DeriveKeyPbkdf2(&wrapped, password.data(), static_cast<uint16_t>(password.size()),
                              salt.data(), static_cast<int32_t>(salt.size()), 3, key.data(), 100),
              kPbkdf2Ok);
    ASSERT_EQ(ToHex(key), ToHex(OpenSslPbkdf2(password, salt, 3, 100))) << "round " << round;
  }
}

// The engine a processor with these instructions must choose, decided here independently.
Sha512Engine ExpectedWidest() {
#if defined(__x86_64__)
  // Fills in the processor data that __builtin_cpu_supports reads.
  __builtin_cpu_init();
  // Asked from widest to narrowest, because a processor with AVX-512F also reports AVX2 and would
  // otherwise be taken for the smaller engine.
  if (__builtin_cpu_supports("avx512f")) return Sha512Engine::kAvx512;
  if (__builtin_cpu_supports("avx2")) return Sha512Engine::kAvx2;
#endif
  return Sha512Engine::kScalar;
}

TEST_F(HashTest, DispatchPicksTheWidestEngineTheProcessorRuns) {
  EXPECT_EQ(WidestSha512Engine(), ExpectedWidest());
  EXPECT_TRUE(Sha512EngineAvailable(Sha512Engine::kScalar));
  // Indexed by the engine's enum value. SHA-512 works on 64-bit words, so a 256-bit AVX2 register
  // holds 4 messages side by side and a 512-bit one holds 8.
  const unsigned lanes[] = {1, 4, 8};
  for (Sha512Engine e : kSha512Engines) {
    EXPECT_EQ(Sha512EngineLanes(e), lanes[static_cast<int>(e)]) << Sha512EngineName(e);
    // Every engine up to the widest is there too: AVX-512F implies AVX2 on every x86-64.
    EXPECT_EQ(Sha512EngineAvailable(e), Sha512EngineLanes(e) <= Sha512EngineLanes(ExpectedWidest()))
        << Sha512EngineName(e);
  }
}

TEST_F(HashTest, AnEngineTheProcessorLacksIsRefused) {
  // A processor that runs the widest engine has none to refuse, so there is nothing to test on it.
  if (WidestSha512Engine() == Sha512Engine::kAvx512) GTEST_SKIP() << "this processor runs every engine";
  // A refused choice must not disturb the one in force, so it is noted before the attempt.
  const Sha512Engine before = CurrentSha512Engine();
  EXPECT_FALSE(UseSha512Engine(Sha512Engine::kAvx512));
  EXPECT_EQ(CurrentSha512Engine(), before);
}

// Every engine, forced in turn; one the processor lacks is skipped.
class EngineTest : public HashTest, public ::testing::WithParamInterface<Sha512Engine> {
 protected:
  // Skipping here keeps the test body from running, but googletest still calls TearDown, so
  // TearDown has to work when no engine was chosen.
  void SetUp() override {
    HashTest::SetUp();
    if (!Sha512EngineAvailable(GetParam())) GTEST_SKIP() << "the processor lacks " << Sha512EngineName(GetParam());
    ASSERT_TRUE(UseSha512Engine(GetParam()));
    lanes_ = Sha512EngineLanes(GetParam());
  }
  void TearDown() override {
    // The chosen engine outlives the fixture, so it is put back to the widest one; otherwise the
    // tests that run later would use whichever engine came last.
    ASSERT_TRUE(UseSha512Engine(WidestSha512Engine()));
    HashTest::TearDown();
  }
  unsigned lanes_ = 1;
};

// googletest wants unique parameter names made of letters and digits, so the names are spelled out
// here. Their order must follow the enum values, which serve as the index.
std::string EngineTestName(const ::testing::TestParamInfo<Sha512Engine>& info) {
  const char* names[] = {"Scalar", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineTest, ::testing::ValuesIn(kSha512Engines), EngineTestName);

TEST_P(EngineTest, IsTheCurrentOneOnceChosen) { EXPECT_EQ(CurrentSha512Engine(), GetParam()); }

// Message lengths around the padding edges: the length field fits after 111 bytes but not
// after 112, and a block ends at 128. Each round shifts the lengths by one lane, so that every
// lane meets every length; the count is not a multiple of the lanes, so a partial group runs.
TEST_P(EngineTest, DigestsMatchOpenSslAtThePaddingEdgesInEveryLane) {
  // The second row repeats the edges one block later: 239 is 128 + 111, where the length still
  // fits, and 240 is 128 + 112, where it needs another block.
  const size_t edges[] = {0, 1, 63, 64, 65, 110, 111, 112, 113, 127, 128, 129,
                          238, 239, 240, 241, 255, 256, 257, 300};
  const size_t n = std::size(edges);
  std::mt19937 rng(1280);
  std::vector<Bytes> messages;
  for (size_t round = 0; round < n; ++round) {
    // Lane l in round r gets edge (r + l) % 20. Lane 3 in round 18, for example, gets index 1, a
    // message of one byte. Neighbouring lanes thus differ in length and often in block count, so
    // lanes of one group finish at different times.
    for (unsigned lane = 0; lane < lanes_; ++lane) messages.push_back(RandomBytes(rng, edges[(round + lane) % n]));
  }
  // One message beyond the full rounds; with 4 or 8 lanes it starts a group in which the other
  // lanes have no work.
  messages.push_back(RandomBytes(rng, 111));
  std::vector<const uint8_t*> pointers;
  std::vector<size_t> lengths;
  for (const Bytes& m : messages) {
    pointers.push_back(m.data());
    lengths.push_back(m.size());
  }
  Bytes digests(64 * messages.size());
  // Digests are written in input order, 64 bytes each without gaps, which is how the loop below
  // finds them.
  Sha512DigestBatch(GetParam(), pointers.data(), lengths.data(), messages.size(), digests.data());
  for (size_t i = 0; i < messages.size(); ++i) {
    uint8_t expected[64];
    SHA512(messages[i].data(), messages[i].size(), expected);
    ASSERT_EQ(ToHex(digests.data() + 64 * i, 64), ToHex(expected, 64))
        << "message " << i << " (lane " << i % lanes_ << "), length " << messages[i].size();
  }
}

// One setting for the batch derivation, shared by all inputs of a call; only passwords and salts
// differ from lane to lane.
struct DerivationCase {
  int32_t Iterations;
  size_t KeyLength;
};

// Random passwords (also longer than a block) and salts whose salt || counter message sits
// at the padding edges, in every lane, against OpenSSL.
TEST_P(EngineTest, DerivationsMatchOpenSslInEveryLane) {
  // The 4-byte block counter follows the salt, so 107 bytes make 111, which still leaves room for
  // padding and length, while 108 make 112 and spill over. Likewise 124 make exactly one block of
  // 128. The key block that HMAC hashes first is a full block and does not move these edges.
  const size_t saltEdges[] = {0, 32, 107, 108, 109, 123, 124, 125, 140};
  // Key lengths cover a whole block, a single byte, 64 + 36 bytes and 64 + 64 + 1 bytes, so the
  // cut of the last block is tested after zero, one and two full ones.
  const DerivationCase cases[] = {{1, 64}, {2, 64}, {1000, 64}, {3, 100}, {5, 1}, {2, 129}};
  std::mt19937 rng(8018);
  for (const DerivationCase& c : cases) {
    std::vector<Bytes> passwords, salts;
    std::vector<Pbkdf2Input> inputs;
    // The many iterations of the real upgrade cost time: one group of lanes and one more.
    const size_t count = (c.Iterations > 100 ? 1 : std::size(saltEdges)) * lanes_ + 1;
    for (size_t i = 0; i < count; ++i) {
      // Every seventh password has 129 to 208 bytes and must be digested first; the others fit
      // into the block. Both kinds therefore share a group of lanes.
      passwords.push_back(RandomBytes(rng, i % 7 == 3 ? 129 + rng() % 80 : rng() % 129));
      // The index is the group number plus the lane. With 8 lanes, input 10 is in group 1 and lane
      // 2, so it gets index 3, a salt of 108 bytes.
      salts.push_back(RandomBytes(rng, saltEdges[(i / lanes_ + i % lanes_) % std::size(saltEdges)]));
    }
    for (size_t i = 0; i < count; ++i) {
      // An input only points into passwords and salts, so both vectors must stay alive and
      // unchanged until the batch call has returned.
      inputs.push_back({passwords[i].data(), passwords[i].size(), salts[i].data(), salts[i].size()});
    }
    Bytes keys(count * c.KeyLength, 0xEE);
    DerivePbkdf2Sha512Batch(GetParam(), inputs.data(), count, c.Iterations, keys.data(), c.KeyLength);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(ToHex(keys.data() + i * c.KeyLength, c.KeyLength),
                ToHex(OpenSslPbkdf2(passwords[i], salts[i], c.Iterations, c.KeyLength)))
          << "input " << i << " (lane " << i % lanes_ << "): password " << passwords[i].size()
          << ", salt " << salts[i].size() << ", iterations " << c.Iterations << ", key " << c.KeyLength;
    }
  }
}

// Without iterations the keys must be set to zero, not left alone; the 0xEE filler tells the two
// apart. The second input also shows that null pointers with length 0 are accepted.
TEST_P(EngineTest, NoIterationsGiveZeroKeys) {
  const Bytes password = FromText("password"), salt = FromText("salt");
  const Pbkdf2Input inputs[] = {{password.data(), password.size(), salt.data(), salt.size()},
                                {nullptr, 0, nullptr, 0}};
  for (int32_t iterations : {0, -1}) {
    Bytes keys(2 * 64, 0xEE);
    DerivePbkdf2Sha512Batch(GetParam(), inputs, 2, iterations, keys.data(), 64);
    EXPECT_EQ(keys, Bytes(2 * 64, 0)) << "iterations " << iterations;
  }
}

}  // namespace
}  // namespace tarpon
