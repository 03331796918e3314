// The configuration header: the first 341 bytes of tarpon.dat.
//
//   offset  width  field
//        0      9  DataVersion   string[8]
//        9      4  ConfigValue1  32-bit
//       13      4  ConfigValue2  32-bit
//       17     81  RootPath      string[80], ends with "/"
//       98     81  DataPath      string[80], ends with "/"
//      179     81  ConfigPath3   string[80]
//      260     81  ConfigPath4   string[80]
//
// The driver loads it once and keeps it for the whole run; conversions find their files through
// the Installation made from it (installation.h). Only the driver changes DataVersion, by
// stamping.
#ifndef TARPON_INSTALLATION_CONFIG_HEADER_H_
#define TARPON_INSTALLATION_CONFIG_HEADER_H_

#include <array>
#include <cstdint>
#include <string>

#include "support/record.h"

namespace tarpon {

namespace header_layout {
constexpr Field DataVersion = StringField(0, 8);
constexpr Field ConfigValue1{9, 4};
constexpr Field ConfigValue2{13, 4};
constexpr Field RootPath = StringField(17, 80);
constexpr Field DataPath = StringField(98, 80);
constexpr Field ConfigPath3 = StringField(179, 80);
constexpr Field ConfigPath4 = StringField(260, 80);
constexpr uint32_t kSize = 341;
constexpr Field kFields[] = {DataVersion, ConfigValue1, ConfigValue2, RootPath,
                             DataPath,    ConfigPath3,  ConfigPath4};
static_assert(FieldsTile(kFields, kSize));
}  // namespace header_layout

constexpr const char* kConfigFileName = "tarpon.dat";

struct RecConfigHeader {
  std::array<uint8_t, header_layout::kSize> Raw{};  // the bytes as loaded (zero past a short file)

  std::string DataVersion() const { return GetString(Raw.data(), header_layout::DataVersion); }
  std::string RootPath() const { return GetString(Raw.data(), header_layout::RootPath); }
  std::string DataPath() const { return GetString(Raw.data(), header_layout::DataPath); }
  // Writes the length byte and characters of the version; bytes of the field beyond the new
  // length keep what they held.
  void SetDataVersion(const std::string& version) {
    PutString(Raw.data(), header_layout::DataVersion, version);
  }
};

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_CONFIG_HEADER_H_
