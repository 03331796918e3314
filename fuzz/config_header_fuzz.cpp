// The configuration header: the first 341 bytes of tarpon.dat, read by the driver before
// anything else.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "installation/config_header.h"

using namespace tarpon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RecConfigHeader header;
  std::memcpy(header.Raw.data(), data, std::min(size, header.Raw.size()));
  const std::string version = header.DataVersion();
  const std::string root = header.RootPath();
  const std::string dataPath = header.DataPath();
  fuzz::Check(version.size() <= Capacity(header_layout::DataVersion), "DataVersion beyond its field");
  fuzz::Check(root.size() <= Capacity(header_layout::RootPath), "RootPath beyond its field");
  fuzz::Check(dataPath.size() <= Capacity(header_layout::DataPath), "DataPath beyond its field");

  // A stamp changes DataVersion only, and reads back cut to the field.
  const std::string stamp(fuzz::TextFrom(data, size, header.Raw.size()));
  RecConfigHeader stamped = header;
  stamped.SetDataVersion(stamp);
  fuzz::Check(stamped.DataVersion() == stamp.substr(0, Capacity(header_layout::DataVersion)),
              "a stamped version does not read back");
  fuzz::Check(std::memcmp(stamped.Raw.data() + header_layout::DataVersion.End(),
                          header.Raw.data() + header_layout::DataVersion.End(),
                          header_layout::kSize - header_layout::DataVersion.End()) == 0,
              "a stamp changed bytes past DataVersion");
  return 0;
}
