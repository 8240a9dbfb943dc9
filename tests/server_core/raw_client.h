#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/socket.h"

namespace brenvik::testing {

// A deliberately small client that speaks the wire protocol byte by byte,
// for tests that must see or send exact packets (greeting bytes, command
// bytes the client library never sends, malformed input).
class RawClient {
 public:
  struct Frame {
    uint8_t sequence = 0;
    std::string payload;
  };

  // Connects to 127.0.0.1:`port`.
  static common::Result<RawClient> Connect(uint16_t port);

  common::Result<Frame> ReadFrame();
  common::Status WriteFrame(std::string_view payload, uint8_t sequence);
  common::Status WriteRaw(std::string_view bytes);

  // Reads the greeting, answers it with a native-password login for
  // `user`/`password` (and `database` when not empty), and returns the
  // server's reply to the login (OK or ERR payload).
  common::Result<Frame> Login(std::string_view user, std::string_view password,
                              std::string_view database = "");
  // Sends one command (sequence 0) and returns the first reply frame.
  common::Result<Frame> Command(uint8_t command, std::string_view payload = "");

  // The greeting, once Login or ReadFrame has read it.
  const std::string& greeting() const { return greeting_; }
  // True when the server has closed the connection (a read returns EOF).
  bool PeerClosed();
  // Bounds every later read (a read past it fails), so that a test waiting
  // for the server to act cannot hang.
  void SetReadTimeout(std::chrono::milliseconds timeout) {
    socket_.SetReadDeadline(std::chrono::steady_clock::now() + timeout);
  }

 private:
  explicit RawClient(platform::Socket socket) : socket_(std::move(socket)) {}
  common::Status ReadExact(char* out, size_t n);

  platform::Socket socket_;
  std::string greeting_;
};

// The native-password scramble of `password` for a 20-byte `challenge`.
std::string NativePasswordScramble(std::string_view password, std::string_view challenge);

}  // namespace brenvik::testing
