// Drives the payload reader with an op sequence taken from the input itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/packet.h"

// Byte 0 picks the first op and the rest is the payload, so one input replays as one sequence.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  brenvik::protocol::PayloadReader in(all.substr(1));
  // Ops follow ops * 7 + 3 modulo 256: a first byte of 1 gives 1, 10, 73, so cases 1, 0 and 3.
  for (uint8_t ops = data[0]; !in.AtEnd(); ops = static_cast<uint8_t>(ops * 7 + 3)) {
    switch (ops % 5) {
      case 0: (void)in.ReadLengthEncodedInt(); break;
      case 1: (void)in.ReadStringLengthEncoded(); break;
      case 2: (void)in.ReadStringNull(); break;
      case 3: (void)in.ReadUint32(); break;
      default: (void)in.ReadUint8(); break;
    }
  }
  return 0;
}
