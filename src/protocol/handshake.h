#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/charset.h"
#include "common/server_version.h"
#include "common/status.h"

namespace brenvik::protocol {

// Capability flags of the protocol.
inline constexpr uint32_t kClientLongPassword = 1, kClientFoundRows = 2, kClientLongFlag = 4,
                          kClientConnectWithDB = 8, kClientNoSchema = 16, kClientCompress = 32,
                          kClientODBC = 64, kClientLocalFiles = 128, kClientIgnoreSpace = 256,
                          kClientProtocol41 = 512, kClientInteractive = 1024, kClientSSL = 2048,
                          kClientIgnoreSigpipe = 4096, kClientTransactions = 8192,
                          kClientReserved = 16384, kClientSecureConnection = 32768,
                          kClientMultiStatements = 1u << 16, kClientMultiResults = 1u << 17,
                          kClientPSMultiResults = 1u << 18, kClientPluginAuth = 1u << 19,
                          kClientConnectAttrs = 1u << 20,
                          kClientPluginAuthLenencClientData = 1u << 21,
                          kClientCanHandleExpiredPasswords = 1u << 22,
                          kClientSessionTrack = 1u << 23, kClientDeprecateEOF = 1u << 24;

// What the greeting announces. CLIENT_SESSION_TRACK is offered so that the
// OK packet's info text is length-encoded for the clients that read it so
// (no session state is ever sent).
inline constexpr uint32_t kServerCapabilities = 0xA79F | kClientSessionTrack;
inline constexpr std::string_view kServerVersion = common::kAnnouncedVersion;
inline constexpr uint8_t kServerCharacterSet = common::kCollationId;
inline constexpr size_t kChallengeSize = 20;
inline constexpr size_t kChallengeRandomBytes = 8;

// The server's greeting.
struct HandshakeV10 {
  uint32_t connection_id = 0;
  std::string auth_plugin_data;  // 20 bytes: 8 random, then 12 zero bytes

  // The greeting's payload (59 bytes).
  std::string ToPayload() const;
};

// Builds the greeting for `connection_id` with a fresh challenge. Fails only
// when the secure random source fails.
common::Result<HandshakeV10> NewHandshakeV10(uint32_t connection_id);

// The client's 4.1 handshake response.
struct HandshakeResponse41 {
  uint32_t capability_flags = 0;
  uint32_t max_packet_size = 0;
  uint8_t character_set = 0;
  std::string username;
  std::string auth_response;
  std::string database;
  std::string auth_plugin_name;
};

// Parses a handshake response payload. A payload shorter than its fixed part,
// without a NUL after the user name, or whose auth response runs past the end
// fails with kMalformedPacket.
common::Result<HandshakeResponse41> ParseHandshakeResponse41(std::string_view payload);

}  // namespace brenvik::protocol
