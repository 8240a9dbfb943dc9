#include <utility>

#include "config/config.h"

namespace brenvik::config {
namespace {

// Built from the defaults on first use (the initialisation of a function
// static is thread-safe); replaced only by SetConfig at start-up.
Config& GlobalConfig() {
  static Config global = DefaultConfig();
  return global;
}

}  // namespace

const Config& GetConfig() { return GlobalConfig(); }

void SetConfig(Config config) { GlobalConfig() = std::move(config); }

}  // namespace brenvik::config
