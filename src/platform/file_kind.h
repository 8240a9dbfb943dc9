#pragma once

#include <string>

namespace brenvik::platform {

// True when `path` names an existing directory (symbolic links followed).
bool IsDirectory(const std::string& path);

// The absolute, lexically normal form of `path` (relative paths taken from
// the working directory); `path` unchanged when that cannot be computed.
std::string AbsolutePath(const std::string& path);

}  // namespace brenvik::platform
