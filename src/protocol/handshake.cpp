#include "protocol/handshake.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "protocol/packet.h"

namespace brenvik::protocol {

using common::Error;
using common::ErrorKind;

common::Result<HandshakeV10> NewHandshakeV10(uint32_t connection_id) {
  HandshakeV10 greeting;
  greeting.connection_id = connection_id;
  greeting.auth_plugin_data.assign(kChallengeSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(greeting.auth_plugin_data.data()),
                 kChallengeRandomBytes) != 1) {
    // The generator's per-thread state is set up on a thread's first use,
    // and that is what fails in practice: a session thread started when
    // memory has run out (the library's error codes do not always say so).
    // The login is refused as for want of memory, and the next one may
    // succeed.
    ERR_clear_error();
    return Error(ErrorKind::kOutOfMemory, "Out of memory (no random challenge for the login)");
  }
  return greeting;
}

std::string HandshakeV10::ToPayload() const {
  std::string out;
  out.reserve(59);
  AppendUint8(out, kProtocolVersion);
  AppendStringNull(out, kServerVersion);
  AppendUint32(out, connection_id);
  out.append(auth_plugin_data, 0, 8);
  AppendUint8(out, 0);
  AppendUint16(out, static_cast<uint16_t>(kServerCapabilities & 0xFFFF));
  AppendUint8(out, kServerCharacterSet);
  AppendUint16(out, 0x0002);  // autocommit
  AppendUint16(out, static_cast<uint16_t>(kServerCapabilities >> 16));
  AppendUint8(out, 21);
  out.append(10, '\0');
  out.append(auth_plugin_data, 8, 12);
  AppendUint8(out, 0);
  return out;
}

common::Result<HandshakeResponse41> ParseHandshakeResponse41(std::string_view payload) {
  constexpr size_t kFixedPart = 32;
  if (payload.size() <= kFixedPart) {
    return Error(ErrorKind::kMalformedPacket, "handshake response too short");
  }
  PayloadReader in(payload);
  HandshakeResponse41 r;
  ASSIGN_OR_RETURN(r.capability_flags, in.ReadUint32());
  ASSIGN_OR_RETURN(r.max_packet_size, in.ReadUint32());
  ASSIGN_OR_RETURN(r.character_set, in.ReadUint8());
  in.Skip(kFixedPart - in.offset());
  if (payload.find('\0', kFixedPart) == std::string_view::npos) {
    return Error(ErrorKind::kMalformedPacket, "handshake response: user name not terminated");
  }
  r.username = in.ReadStringNull();

  if (r.capability_flags & kClientPluginAuthLenencClientData) {
    ASSIGN_OR_RETURN(std::string_view auth, in.ReadStringLengthEncoded());
    r.auth_response = auth;
  } else if (r.capability_flags & kClientSecureConnection) {
    ASSIGN_OR_RETURN(uint8_t length, in.ReadUint8());
    ASSIGN_OR_RETURN(std::string_view auth, in.ReadBytes(length));
    r.auth_response = auth;
  } else {
    r.auth_response = in.ReadStringNull();
  }
  if (r.capability_flags & kClientConnectWithDB) r.database = in.ReadStringNull();
  if (r.capability_flags & kClientPluginAuth) r.auth_plugin_name = in.ReadStringNull();
  return r;
}

}  // namespace brenvik::protocol
