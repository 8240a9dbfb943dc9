/*
 * Tells whether a path is a directory and works out absolute paths from the text alone, so the
 * path need not exist.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

#include <filesystem>

namespace brenvik::platform {

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // "/srv/a/../b/" normalises to "/srv/b/"; the loop then strips the slash but leaves "/" whole.
  std::string out = abs.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace brenvik::platform
