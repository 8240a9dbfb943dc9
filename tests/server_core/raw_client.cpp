/*
 * Speaks the MySQL client protocol over a loopback TCP socket one packet at a time, so a test can
 * send and see exact bytes. Connect comes first, then Login, which has to run before Command
 * because it reads the greeting the server sends unasked. Both exchanges build on ReadFrame and
 * WriteFrame, which handle the four-byte header of length and sequence number. Replies are handed
 * back undecoded, so a refused login is still a frame and not an error.
 */
#include "server_core/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "protocol/handshake.h"
#include "protocol/packet.h"

namespace brenvik::testing {

using common::Error;
using common::ErrorKind;
using common::Status;

namespace {

std::string Sha1(std::string_view data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace

// Computes SHA1(password) XOR SHA1(challenge + SHA1(SHA1(password))), 20 bytes. A server that
// keeps only the double hash can undo the XOR to get the single hash, then hash that and compare.
// An empty password gives an empty answer.
std::string NativePasswordScramble(std::string_view password, std::string_view challenge) {
  if (password.empty()) return "";
  std::string stage1 = Sha1(password);
  std::string stage2 = Sha1(stage1);
  std::string mix = Sha1(std::string(challenge) + stage2);
  for (size_t i = 0; i < mix.size(); ++i) mix[i] = static_cast<char>(mix[i] ^ stage1[i]);
  return mix;
}

common::Result<RawClient> RawClient::Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return Error(ErrorKind::kIo, std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(fd);
    return Error(ErrorKind::kIo, std::strerror(err));
  }
  timeval tv{60, 0};  // a silent server fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return RawClient(platform::Socket(fd));
}

Status RawClient::ReadExact(char* out, size_t n) {
  while (n > 0) {
    ASSIGN_OR_RETURN(size_t got, socket_.Read(out, n));
    if (got == 0) return Status(ErrorKind::kIo, "connection closed by server");
    out += got;
    n -= got;
  }
  return Status::OK();
}

common::Result<RawClient::Frame> RawClient::ReadFrame() {
  unsigned char header[4];
  RETURN_IF_ERROR(ReadExact(reinterpret_cast<char*>(header), 4));
  // Least significant byte first: 5, 1, 0 is 5 + 256 = 261.
  size_t length = header[0] | (header[1] << 8) | (static_cast<size_t>(header[2]) << 16);
  Frame frame;
  frame.sequence = header[3];
  frame.payload.resize(length);
  RETURN_IF_ERROR(ReadExact(frame.payload.data(), length));
  return frame;
}

Status RawClient::WriteFrame(std::string_view payload, uint8_t sequence) {
  std::string out;
  protocol::AppendUint24(out, static_cast<uint32_t>(payload.size()));
  protocol::AppendUint8(out, sequence);
  out.append(payload);
  return socket_.WriteAll(out);
}

Status RawClient::WriteRaw(std::string_view bytes) { return socket_.WriteAll(bytes); }

common::Result<RawClient::Frame> RawClient::Login(std::string_view user,
                                                  std::string_view password,
                                                  std::string_view database) {
  ASSIGN_OR_RETURN(Frame hello, ReadFrame());
  greeting_ = hello.payload;
  if (greeting_.size() < 59) return Error(ErrorKind::kMalformedPacket, "short greeting");
  // The offsets hold for a server version of 13 characters: one protocol byte, 14 bytes for the
  // version with its terminating zero and 4 bytes of connection id make 19. The second part of the
  // challenge fills bytes 46 to 57, within the 59 checked above.
  std::string challenge = greeting_.substr(19, 8) + greeting_.substr(46, 12);
  uint32_t flags = protocol::kClientProtocol41 | protocol::kClientSecureConnection |
                   protocol::kClientLongPassword;
  if (!database.empty()) flags |= protocol::kClientConnectWithDB;
  std::string response;
  protocol::AppendUint32(response, flags);
  protocol::AppendUint32(response, 1 << 24);
  protocol::AppendUint8(response, 33);
  response.append(23, '\0');
  protocol::AppendStringNull(response, user);
  std::string scramble = NativePasswordScramble(password, challenge);
  // 20 with a password, 0 without one.
  protocol::AppendUint8(response, static_cast<uint8_t>(scramble.size()));
  response += scramble;
  if (!database.empty()) protocol::AppendStringNull(response, database);
  RETURN_IF_ERROR(WriteFrame(response, 1));
  return ReadFrame();
}

common::Result<RawClient::Frame> RawClient::Command(uint8_t command, std::string_view payload) {
  std::string packet(1, static_cast<char>(command));
  packet.append(payload);
  RETURN_IF_ERROR(WriteFrame(packet, 0));
  // Reads just the first frame of the reply; the caller must take the rest with ReadFrame before
  // the next Command.
  return ReadFrame();
}

// True only when the read reports end of stream. A pending byte is consumed and gives false, as
// does a failed read, so call it once the expected replies have been read.
bool RawClient::PeerClosed() {
  char byte;
  auto got = socket_.Read(&byte, 1);
  return got.has_value() && *got == 0;
}

}  // namespace brenvik::testing
