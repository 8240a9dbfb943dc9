// Feeds arbitrary bytes to the handshake-response parser: it must either
// parse or fail cleanly, never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = brenvik::protocol::ParseHandshakeResponse41(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (r.has_value() && r->username.size() > size) __builtin_trap();
  return 0;
}
