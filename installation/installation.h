// The installation a run works on, as a value: the root and data paths its configuration
// header names. The conversions are handed one and find the files of the data directory and
// of the installation's trees through it. Not every path comes from it: the configuration
// conversions and the stamp open tarpon.dat in the current directory, and the journal is made
// there. A run therefore works on the installation in the current directory, and a process on
// one installation at a time.
#ifndef TARPON_INSTALLATION_INSTALLATION_H_
#define TARPON_INSTALLATION_INSTALLATION_H_

#include <string>
#include <utility>

#include "installation/config_header.h"

namespace tarpon {

class Installation {
 public:
  Installation() = default;
  explicit Installation(const RecConfigHeader& header) : root_(header.RootPath()), data_(header.DataPath()) {}
  Installation(std::string rootPath, std::string dataPath) : root_(std::move(rootPath)), data_(std::move(dataPath)) {}

  // Each ends with "/" as stored; no separator is ever inserted before a file name.
  const std::string& RootPath() const { return root_; }
  const std::string& DataPath() const { return data_; }
  // DataPath followed directly by name.
  std::string DataFile(const std::string& name) const { return data_ + name; }

 private:
  std::string root_, data_;
};

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_INSTALLATION_H_
