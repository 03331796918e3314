// Path strings: "/" separates components; nothing here touches the file system.
#ifndef TARPON_FILES_PATHS_H_
#define TARPON_FILES_PATHS_H_

#include <string>

namespace tarpon {

// The directory holding path (trailing "/" ignored): "." for a bare name, "/" at the top.
std::string ParentOf(const std::string& path);
// path without one trailing "/" (the root "/" stays).
std::string WithoutTrailingSlash(const std::string& path);
// The path with repeated "/" and "." components collapsed and no trailing "/"; a relative path
// stays relative ("." when nothing is left). ".." components are kept as they stand.
std::string NormalizePath(const std::string& path);

}  // namespace tarpon

#endif  // TARPON_FILES_PATHS_H_
