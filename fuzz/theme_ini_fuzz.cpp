// The theme.ini writer over a 576-byte 1.12 theme record.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "theme/theme_ini.h"
#include "theme/theme_layout.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecThemeEntry entry;
  std::memcpy(entry.Raw.data(), data, std::min(size, entry.Raw.size()));
  const std::string text = ThemeIniText(entry);
  fuzz::Check(!text.empty() && text.back() == '\n', "theme.ini does not end with a line feed");
  // Text fields are written as stored, so only a record without line feeds has a fixed count.
  if (std::find(entry.Raw.begin(), entry.Raw.end(), '\n') == entry.Raw.end()) {
    fuzz::Check(std::count(text.begin(), text.end(), '\n') == 238, "theme.ini is not 238 lines");
  }
  return 0;
}
