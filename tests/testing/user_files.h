// Test helper for the procedures that convert the user file: an installation at a given
// revision, the console captured while it lives, and the paths of users.dat and users.new.
#ifndef TARPON_TESTS_TESTING_USER_FILES_H_
#define TARPON_TESTS_TESTING_USER_FILES_H_

#include <string>

#include "tests/testing/fixtures.h"

namespace tarpon::testing {

// Meant as a base of a test fixture, next to ::testing::Test.
class UserFiles {
 protected:
  explicit UserFiles(const std::string& version) : install_(version) {}

  std::string UsersDat() const { return install_.DataFile("users.dat"); }
  std::string UsersNew() const { return install_.DataFile("users.new"); }

  TempInstallation install_;
  CaptureOutput output_;
};

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_TESTING_USER_FILES_H_
