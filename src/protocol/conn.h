#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/text_encoding.h"
#include "platform/socket.h"
#include "protocol/packet.h"
#include "protocol/replies.h"

namespace brenvik::protocol {

// The account that passed the login check.
struct Account {
  std::string user;
  std::string host;  // the client's host as seen by the server
  // The host of the account that accepted the login ("%", "localhost");
  // empty when unknown, then taken to be `host`.
  std::string account_host;
};

// Decides a login: (user name, client host, 20-byte challenge, auth response)
// -> the accepted account, or the refusal (its message goes into ERR 1045).
using LoginCheck = std::function<common::Result<Account>(
    std::string_view user, std::string_view host, std::string_view challenge,
    std::string_view auth_response)>;

// Decides whether `account` may start in the database its handshake named:
// OK, or the failure to answer instead of the login's OK (1049, 1044).
using DatabaseCheck =
    std::function<common::Status(const Account& account, std::string_view database)>;

// Decides whether an accepted login may stay (a connection over the limit
// stays only for an administrator): OK, or the failure to answer instead
// of the login's OK (1040).
using AdmitCheck = std::function<common::Status(const Account& account)>;

// What the connection phase learned beyond the account.
struct HandshakeOutcome {
  Account account;
  std::string database;  // named in the handshake response; empty for none
};

// One client connection: buffered reads and writes over its socket, and the
// packet sequence counter. Every packet a session sends goes through here.
//
// Owned by the connection's task; not thread-safe, except `Close`, which the
// server's stop calls from another task to end a blocked read.
class Conn {
 public:
  // Takes `socket` only once its buffers are allocated: when they cannot
  // be (std::bad_alloc), `socket` is still the caller's, to answer on.
  Conn(platform::Socket&& socket, uint32_t connection_id);

  // Reads one logical packet, joining continuation frames (a frame of exactly
  // kMaxPacketSize bytes is continued by the next). Fails on end of stream, a
  // short frame or a socket error. A packet larger than kMaxJoinedPacketSize
  // fails with kPacketTooLarge after its frames were read, so the caller can
  // still answer it. Sets the sequence to the last frame's number + 1.
  common::Result<Packet> ReadPacket();

  // Bounds every later read by `deadline` (see Socket::SetReadDeadline).
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    socket_.SetReadDeadline(deadline);
  }

  // Writes `payload` as one packet stamped with the running sequence number,
  // split into several frames when it exceeds kMaxPacketSize, and flushes.
  common::Status WritePacket(std::string_view payload);
  // The same without the flush: the packet waits in the write buffer (sent
  // once the buffer fills) until a flushing write such as WritePacket or
  // WriteEOF ends the reply. For the many packets of one reply.
  common::Status BufferPacket(std::string_view payload);

  // Reply packets (flushed at once). `extra_status` is OR-ed into the status
  // flags, e.g. kServerMoreResultsExists inside a multi-statement batch.
  // `info` is the OK packet's human-readable message (clients print it).
  common::Status WriteOK(uint64_t affected_rows, uint64_t last_insert_id,
                         uint16_t extra_status = 0, uint16_t warnings = 0,
                         std::string_view info = {});
  common::Status WriteErr(uint16_t code, std::string_view sql_state, std::string_view message);
  // Sends an ERR with the next sequence number without allocating, for a
  // connection refused for want of memory (best effort: a failed write is
  // passed over).
  void WriteRefusal(uint16_t code, std::string_view sql_state, std::string_view message) noexcept;
  // Writes the ERR packet that `status`'s kind maps to, with its message.
  common::Status WriteError(const common::Status& status);
  common::Status WriteEOF(uint16_t extra_status = 0);
  // An EOF packet left in the write buffer (see BufferPacket).
  common::Status BufferEOF(uint16_t extra_status = 0);
  common::Status WriteResultSet(const ResultSet& result, uint16_t extra_status = 0);
  common::Status WriteStmtPrepareResult(uint32_t statement_id, uint16_t column_count,
                                        uint16_t param_count, uint16_t warning_count);

  // The connection phase up to its last reply: greeting, handshake
  // response, login check, then the database check when the response names
  // a database (ERR 1045 for a refused login, or the database check's ERR).
  // On success the caller sends the closing OK (WriteOK) once it is ready
  // to serve the session. A malformed response, or one announced longer than
  // kMaxLoginPacketSize (refused before its bytes are read), ends the phase
  // with an error and no reply.
  // `admit`, when set, is asked after the login check and before the
  // database check.
  common::Result<HandshakeOutcome> Handshake(const LoginCheck& check,
                                             const DatabaseCheck& database_check = nullptr,
                                             const AdmitCheck& admit = nullptr);

  // After the login: once the first byte of a packet has arrived, the rest
  // of it must arrive within `timeout` (net_read_timeout) or ReadPacket
  // fails; waiting for a packet to begin is not bounded by it. Zero turns
  // the bound off.
  void SetPacketReadTimeout(std::chrono::milliseconds timeout) { packet_read_timeout_ = timeout; }
  // Bounds each write to the socket by `timeout` (net_write_timeout): a
  // client that does not read its results fails the write and is
  // disconnected.
  void SetWriteTimeout(std::chrono::milliseconds timeout) { socket_.SetWriteTimeout(timeout); }

  // Ends the connection from any task: a blocked read or write returns.
  void Close() { socket_.Shutdown(); }
  // Whether the client has closed its side of the connection or the
  // connection has failed; reads nothing. Callable from any task.
  bool PeerGone() const { return socket_.PeerClosed(); }

  std::string RemoteHost() const { return socket_.RemoteHost(); }
  uint32_t connection_id() const { return connection_id_; }
  uint8_t sequence() const { return sequence_; }
  // The server status flags every OK and EOF carries (autocommit, in
  // transaction); the session sets them as its state changes.
  void set_status(uint16_t status) { status_ = status; }
  void set_sequence(uint8_t s) { sequence_ = s; }
  const std::string& auth_plugin_data() const { return auth_plugin_data_; }
  uint32_t capabilities() const { return capabilities_; }
  // The collation number the client's handshake response named.
  uint8_t client_collation() const { return charset_; }
  // The character set results go out in (character_set_results): the
  // text cells and names of result sets and the messages of ERR packets
  // are converted from the server's UTF-8 by every writer of a reply.
  void set_results_charset(common::ClientCharset cs) { results_charset_ = cs; }
  common::ClientCharset results_charset() const { return results_charset_; }

 private:
  common::Status ReadExact(char* out, size_t n);
  // ReadPacket with a limit: `limit` bounds the joined payload; past it the
  // frames are drained when `drain_oversized`, else the read fails at the
  // first header that crosses it, before any of its bytes are read.
  common::Result<Packet> ReadPacketUpTo(size_t limit, bool drain_oversized);
  // Sends the buffered bytes. After a write has failed (a client that stopped
  // reading past net_write_timeout, a reset), part of a packet may be on the
  // wire, so the stream is out of step: every later write fails at once and
  // sends nothing, and the session ends instead of answering.
  common::Status Flush();

  // The buffers come before the socket: they are made first (see the
  // constructor).
  std::vector<char> read_buf_;
  std::string write_buf_;
  platform::Socket socket_;
  bool write_failed_ = false;
  std::chrono::milliseconds packet_read_timeout_{0};
  size_t read_pos_ = 0;
  size_t read_end_ = 0;
  uint8_t sequence_ = 0;
  uint32_t capabilities_ = 0;
  uint8_t charset_ = 0;
  common::ClientCharset results_charset_ = common::ClientCharset::kUtf8mb4;
  uint16_t status_ = kServerStatusAutocommit;
  uint32_t connection_id_;
  std::string auth_plugin_data_;
};

}  // namespace brenvik::protocol
