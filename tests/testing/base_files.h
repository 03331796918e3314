// Test helpers for the steps that walk the message and file bases: legacy message base and user
// records, and an installation with a message directory.
#ifndef TARPON_TESTS_TESTING_BASE_FILES_H_
#define TARPON_TESTS_TESTING_BASE_FILES_H_

#include <cstdint>
#include <string>

#include "tests/testing/fixtures.h"

namespace tarpon::testing {

// A legacy message base record with the given path and file name and scan defaults, every
// other byte zero.
std::string MessageBase(const std::string& path, const std::string& name, uint8_t scanDefault1 = 0,
                        uint8_t scanDefault2 = 0);

// A user record holding permIndex, every other byte filler.
std::string UserRecord(int32_t permIndex, char filler);

// Meant as a base of a test fixture, next to ::testing::Test: an installation with a "msgs/"
// directory under its root, and the console captured while it lives.
class MessageDirInstallation {
 protected:
  MessageDirInstallation() { MakeDirs(Msgs()); }

  std::string Msgs() const { return inst_.Root() + "msgs/"; }

  TempInstallation inst_;
  CaptureOutput out_;
};

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_BASE_FILES_H_
