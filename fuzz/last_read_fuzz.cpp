// Last-read records: each 16-byte record's user number becomes that user's PermIndex. The
// first byte gives the number of users (0 to 31), the next four bytes per user their
// PermIndex; users.dat is written with them, and the rest of the input is the last-read file.
#include "convert/last_read.h"
#include "convert/user_layout.h"
#include "fuzz/fuzz_support.h"
#include "files/file_io.h"
#include "installation/config_header.h"
#include "installation/installation.h"
#include "support/record.h"

using namespace tarpon;

namespace {

// Builds users.dat and returns the PermIndexes in file order. A first byte of 34 gives 34 % 32 = 2
// users with their values at offsets 1 and 5, and used becomes 9. On a short input the missing
// values are zero and used may lie past the end, so the caller's loop converts nothing.
std::vector<int32_t> WriteUsers(const uint8_t* data, size_t size, size_t* used) {
  const size_t count = size > 0 ? data[0] % 32 : 0;
  std::vector<int32_t> permIndexes;
  std::string users;
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> bytes = fuzz::RecordFrom(data, size, 4, 1 + 4 * i);
    std::string record(kUserRecordSize, '\0');
    std::copy(bytes.begin(), bytes.end(), record.begin());
    users += record;
    permIndexes.push_back(LoadI32(bytes.data()));
  }
  fuzz::WriteFileOrDie(fuzz::ScratchDir() + "users.dat", users);
  *used = 1 + 4 * count;
  return permIndexes;
}

// User numbers start at 1, so number 1 is permIndexes[0]. Zero, negative numbers and numbers past
// the last user give kNoUser.
int32_t Expected(const std::vector<int32_t>& permIndexes, int32_t number) {
  if (number < 1 || static_cast<size_t>(number) > permIndexes.size()) return kNoUser;
  return permIndexes[static_cast<size_t>(number - 1)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecConfigHeader header;
  PutString(header.Raw.data(), header_layout::DataPath, fuzz::ScratchDir());
  const Installation installation(header);
  size_t used = 0;
  const std::vector<int32_t> permIndexes = WriteUsers(data, size, &used);
  UserIndex users;
  fuzz::Check(users.LoadFrom(fuzz::ScratchFiles(), installation), "users.dat could not be indexed");
  fuzz::Check(users.Count() == permIndexes.size(), "the user index lost records");

  std::vector<uint8_t> user(kUserRecordSize);
  for (size_t at = used; at < size; at += last_read_entry::kSize) {
    // A partial record at the end is zero-filled and converted like a whole one.
    std::vector<uint8_t> record = fuzz::RecordFrom(data, size, last_read_entry::kSize, at);
    // Read before the conversion, which replaces UserID in this same buffer; both lookups below
    // need the old number.
    const int32_t number = GetI32(record.data(), last_read_entry::UserID);
    ConvertLastReadEntry(record.data(), users);
    fuzz::Check(GetI32(record.data(), last_read_entry::UserID) == Expected(permIndexes, number),
                "a last-read record names the wrong user");
    // The same number now goes through the file instead of the index, and the two must agree on
    // which users exist and on their PermIndex.
    const bool found = ReadUserRecord(fuzz::ScratchFiles(), installation, number, user.data());
    const bool exists = number >= 1 && static_cast<size_t>(number) <= permIndexes.size();
    fuzz::Check(found == exists, "ReadUserRecord found a user that does not exist, or missed one");
    if (found) {
      fuzz::Check(GetI32(user.data(), kUserPermIndex) == Expected(permIndexes, number),
                  "ReadUserRecord read another user's record");
    }
  }
  return 0;
}
