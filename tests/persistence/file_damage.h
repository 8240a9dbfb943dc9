#pragma once

// The damages the corruption tests apply to a file's bytes: one byte flipped
// at the start, the middle or the end, the file cut to a quarter, a half or
// three quarters, or emptied.
#include <functional>
#include <string>
#include <vector>

namespace brenvik {

struct FileDamage {
  const char* name;
  std::function<void(std::string&)> apply;
};

inline const std::vector<FileDamage>& Damages() {
  static const std::vector<FileDamage> damages = {
      {"flip first byte", [](std::string& b) { b.front() ^= 0x5a; }},
      {"flip middle byte", [](std::string& b) { b[b.size() / 2] ^= 0x5a; }},
      {"flip last byte", [](std::string& b) { b.back() ^= 0x5a; }},
      {"cut to a quarter", [](std::string& b) { b.resize(b.size() / 4); }},
      {"cut to a half", [](std::string& b) { b.resize(b.size() / 2); }},
      {"cut to three quarters", [](std::string& b) { b.resize(b.size() * 3 / 4); }},
      {"empty", [](std::string& b) { b.clear(); }},
  };
  return damages;
}

}  // namespace brenvik
