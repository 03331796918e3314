/*
 * Works on paths purely as text, so ".." counts as an ordinary name and links are not followed.
 */
#include "files/paths.h"

#include <string_view>

namespace tarpon {

std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // "a/b//" is "a/b" by now and yields "a"; "/" kept its one character and yields "/".
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string WithoutTrailingSlash(const std::string& path) {
  return path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

std::string NormalizePath(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + i, end - i);
    // The separator goes in before a part, never after, so "/a//./b/" becomes "/a/b".
    if (!part.empty() && part != ".") {
      if (!out.empty() || path[0] == '/') out += '/';
      out += part;
    }
    i = end + 1;
  }
  if (out.empty()) return !path.empty() && path[0] == '/' ? "/" : ".";
  return out;
}

}  // namespace tarpon
