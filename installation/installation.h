// The installation a run works on, as a value: the root and data paths its configuration
// header names. Every conversion is handed one and finds its files through it, so nothing below
// the driver reads process-wide state for paths, and one process can work on two installations.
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
