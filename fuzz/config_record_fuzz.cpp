// The configuration record of tarpon.dat (5282-byte layout) through every change of the chain
// and into the 8192-byte layout.
#include <cstring>

#include "convert/config.h"
#include "fuzz/fuzz_support.h"

using namespace tarpon;

namespace {

ConfigRecord5282 RecordOf(const uint8_t* data, size_t size) {
  ConfigRecord5282 rec{};
  std::memcpy(rec.data(), data, std::min(size, rec.size()));
  return rec;
}

// The 8192-byte record must not depend on what its buffer held before.
void CheckA46(const ConfigRecord5282& old) {
  ConfigRecord8192 zeroed{};
  ConfigRecord8192 filled;
  filled.fill(0xA5);
  ConvertConfigA46(old, zeroed);
  ConvertConfigA46(old, filled);
  fuzz::Check(zeroed == filled, "ConvertConfigA46 left bytes of its output unset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ConfigRecord5282 original = RecordOf(data, size);
  using Change = void (*)(ConfigRecord5282&);
  for (Change change : {ApplyConfigChangesA37, ApplyConfigChangesA39, ApplyConfigChangesA43,
                        ApplyConfigChangesA44}) {
    ConfigRecord5282 once = original;
    change(once);
    ConfigRecord5282 twice = once;
    change(twice);
    fuzz::Check(once == twice, "a configuration change is not idempotent");
    CheckA46(once);
  }
  // The whole chain, in the order of the steps.
  ConfigRecord5282 chained = original;
  ApplyConfigChangesA37(chained);
  ApplyConfigChangesA39(chained);
  ApplyConfigChangesA43(chained);
  ApplyConfigChangesA44(chained);
  CheckA46(chained);
  CheckA46(original);
  return 0;
}
