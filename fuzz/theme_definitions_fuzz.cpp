// Theme definitions: the 768-byte record of theme.dat into the 576-byte 1.12 layout, and the
// theme.ini text of the result.
#include "fuzz/fuzz_support.h"
#include "theme/theme_definitions.h"
#include "theme/theme_ini.h"
#include "theme/theme_layout.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> old = fuzz::RecordFrom(data, size, theme_entry_768::kSize);
  RecThemeEntry entry;
  ConvertThemeRecord(old.data(), entry.Raw.data());
  const std::string text = ThemeIniText(entry);
  fuzz::Check(!text.empty() && text.back() == '\n', "theme.ini does not end with a line feed");
  return 0;
}
