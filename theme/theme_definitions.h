// Conversion of theme.dat from revision 1.10 (768-byte records) to 1.12 (576-byte records);
// the layouts are in theme/theme_layout.h.
#ifndef TARPON_THEME_THEME_DEFINITIONS_H_
#define TARPON_THEME_THEME_DEFINITIONS_H_

#include <cstdint>

#include "installation/conversion.h"
#include "installation/run_context.h"

namespace tarpon {

// Builds the 576-byte record newRecord (which must arrive zero-filled) from the 768-byte
// record oldRecord. Strings are copied as strings; old bar slots 1-4 and 6 become the five
// bars; box 1 is the old box style with the 1.12 bar attributes, box 2 the fixed second style,
// boxes 3 and 4 copies of box 1; Misc2 is 0 93 9 91 9. Bytes not named stay zero.
void ConvertThemeRecord(const uint8_t* oldRecord, uint8_t* newRecord);

// Converts DataPath + "theme.dat" to the 1.12 layout through DataPath + "theme.new", which
// then replaces it, and completes the progress line with "DONE". Every failure sets the exit
// code the program must end with (EndCode; Ok stays true): when theme.dat cannot be opened,
// "Unable to open theme.dat" and 0. When theme.new cannot be created or written: "UNABLE TO
// CREATE THEME.NEW" (Failure: why), and when theme.dat cannot be read: "UNABLE TO READ
// THEME.DAT"; both 1, with theme.dat untouched and the incomplete theme.new removed.
[[nodiscard]] ConversionResult ConvertThemeDefinitions(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_THEME_THEME_DEFINITIONS_H_
