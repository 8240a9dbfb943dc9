/*
 * Carries MySQL protocol packets over one socket. Reads go through ReadExact, from which
 * ReadPacketUpTo takes headers and payloads and joins continued frames; replies collect in
 * BufferPacket and leave through Flush, except for WriteRefusal, which goes straight to the
 * socket. Both directions share `sequence_`: a read sets it to the number after the frame
 * received, and BufferPacket stamps each frame with it and moves it on. Handshake belongs before
 * the session's packets, since it stores the client's capabilities, which WriteOK consults later.
 */
#include "protocol/conn.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "protocol/handshake.h"

namespace brenvik::protocol {

using common::Error;
using common::ErrorKind;
using common::Status;

namespace {
constexpr size_t kBufferSize = 16384;
}  // namespace

namespace {

// Reserving here makes a shortage of memory surface as bad_alloc while the constructor has not yet
// moved the socket.
std::string ReservedBuffer(size_t bytes) {
  std::string out;
  out.reserve(bytes);
  return out;
}

}  // namespace

Conn::Conn(platform::Socket&& socket, uint32_t connection_id)
    : read_buf_(kBufferSize),
      write_buf_(ReservedBuffer(kBufferSize)),
      socket_(std::move(socket)),
      connection_id_(connection_id) {}

namespace {

// Bounds the socket's reads by a deadline for as long as it lives, then
// lifts the bound again.
class PacketDeadline {
 public:
  PacketDeadline(platform::Socket& socket, std::chrono::milliseconds timeout) : socket_(socket) {
    // The end point is fixed once, so a client that sends one byte at a time cannot push it back.
    // It replaces a deadline set earlier, which the destructor does not bring back.
    socket_.SetReadDeadline(std::chrono::steady_clock::now() + timeout);
  }
  ~PacketDeadline() { socket_.SetReadDeadline(std::nullopt); }
  PacketDeadline(const PacketDeadline&) = delete;
  PacketDeadline& operator=(const PacketDeadline&) = delete;

 private:
  platform::Socket& socket_;
};

}  // namespace

// Uses up buffered bytes first, then reads more. With 100 bytes buffered and 20000 wanted, the
// first round copies 100, the next reads up to 19900 directly into `out`, and once fewer than
// 16384 are missing the buffer is refilled instead.
Status Conn::ReadExact(char* out, size_t n) {
  while (n > 0) {
    // The direct path needs an empty buffer, otherwise newer bytes from the socket would overtake
    // the buffered ones.
    if (read_pos_ == read_end_ && n >= read_buf_.size()) {
      // Large payloads go straight into their destination.
      ASSIGN_OR_RETURN(size_t got, socket_.Read(out, n));
      if (got == 0) return Status(ErrorKind::kIo, "connection closed by client");
      out += got;
      n -= got;
      continue;
    }
    if (read_pos_ == read_end_) {
      // Asks for a full buffer, not just `n` bytes, so several small packets can arrive in one
      // system call. What is left over stays between `read_pos_` and `read_end_` for the next
      // call.
      ASSIGN_OR_RETURN(size_t got, socket_.Read(read_buf_.data(), read_buf_.size()));
      if (got == 0) return Status(ErrorKind::kIo, "connection closed by client");
      read_pos_ = 0;
      read_end_ = got;
    }
    size_t take = std::min(n, read_end_ - read_pos_);
    std::memcpy(out, read_buf_.data() + read_pos_, take);
    read_pos_ += take;
    out += take;
    n -= take;
  }
  return Status::OK();
}

common::Result<Packet> Conn::ReadPacket() {
  return ReadPacketUpTo(kMaxJoinedPacketSize, /*drain_oversized=*/true);
}

common::Result<Packet> Conn::ReadPacketUpTo(size_t limit, bool drain_oversized) {
  // The payload grows with the bytes that arrived, never by the length a
  // header announces: a client that announces 16 MiB and sends nothing
  // makes the server hold no more than it sent.
  constexpr size_t kGrowStep = 64u << 10;
  Packet packet;
  bool first = true;
  bool too_large = false;
  // Past its first read step a packet's bytes are drawn from the server's
  // memory budget; one the budget cannot take is read to its end and
  // dropped, so the stream stays in step and the client gets ERR 1041.
  common::MemoryBudget& budget = common::ServerMemoryBudget();
  bool refused = false;
  // A packet that has begun must end within the packet timeout: a client
  // stalled half-way through one does not hold its task forever.
  std::optional<PacketDeadline> deadline;
  // One round per frame. Once `too_large` or `refused` is set, later frames are only discarded,
  // and the error is returned after the last one.
  for (;;) {
    unsigned char header[kPacketHeaderSize];
    // The first byte is read alone so that an idle client may wait as long as it likes between
    // packets; the clock starts when that byte is in. Continuation frames take the other branch
    // but still run under the same deadline.
    if (first && packet_read_timeout_.count() > 0) {
      RETURN_IF_ERROR(ReadExact(reinterpret_cast<char*>(header), 1));
      deadline.emplace(socket_, packet_read_timeout_);
      RETURN_IF_ERROR(ReadExact(reinterpret_cast<char*>(header) + 1, sizeof header - 1));
    } else {
      RETURN_IF_ERROR(ReadExact(reinterpret_cast<char*>(header), sizeof header));
    }
    // The length is three bytes, lowest first: 05 01 00 means 5 + 256 = 261.
    size_t length = header[0] | (header[1] << 8) | (static_cast<size_t>(header[2]) << 16);
    if (first) packet.sequence = header[3];
    first = false;
    // Follows the latest frame, while `packet.sequence` keeps the number of the first. The cast
    // wraps 255 to 0.
    sequence_ = static_cast<uint8_t>(header[3] + 1);
    if (packet.data.size() + length > limit) {
      // Without draining, the announced bytes stay unread in the stream, so no further packet can
      // be read after this error.
      if (!drain_oversized) {
        return Error(ErrorKind::kPacketTooLarge,
                     fmt::format("packet of {} bytes is larger than the {} taken here",
                                 packet.data.size() + length, limit));
      }
      too_large = true;
    }
    if (too_large || refused) {
      // Drain the frame so the stream stays in step, but keep nothing.
      char sink[4096];
      for (size_t left = length; left > 0;) {
        size_t take = std::min(left, sizeof sink);
        RETURN_IF_ERROR(ReadExact(sink, take));
        left -= take;
      }
    } else {
      for (size_t left = length; left > 0;) {
        size_t take = std::min(left, kGrowStep);
        size_t old = packet.data.size();
        // Only steps that take the payload past 64 KiB are charged. For a packet of 100000 bytes
        // the first 65536 are free and the remaining 34464 are taken from the budget, before the
        // string grows.
        if (old + take > kGrowStep) {
          if (!budget.TryTake(take)) {
            refused = true;
            // Assigning a new string lets go of the storage, which clear() would keep, so a
            // refused packet holds no payload while the client is still sending the rest.
            packet.data = std::string();
            packet.share.reset();
            char sink[4096];
            while (left > 0) {
              const size_t part = std::min(left, sizeof sink);
              RETURN_IF_ERROR(ReadExact(sink, part));
              left -= part;
            }
            break;
          }
          // Made at the first charge, so a packet of up to 64 KiB is returned with a null `share`.
          if (packet.share == nullptr) {
            packet.share = std::make_shared<common::BudgetShare>(&budget, 0);
          }
          packet.share->Add(take);
        }
        packet.data.resize(old + take);
        RETURN_IF_ERROR(ReadExact(packet.data.data() + old, take));
        left -= take;
      }
    }
    if (length < kMaxPacketSize) break;
  }
  if (too_large) {
    return Error(ErrorKind::kPacketTooLarge, "Got a packet bigger than 'max_allowed_packet' bytes");
  }
  if (refused) {
    return Error(ErrorKind::kOutOfMemory,
                 "Out of memory; the server's memory budget (memory.server_memory_limit) has no "
                 "room for the packet");
  }
  return packet;
}

Status Conn::BufferPacket(std::string_view payload) {
  // A payload of n * kMaxPacketSize bytes ends with an empty frame, so the
  // reader knows it is complete.
  size_t off = 0;
  // The body runs at least once, so an empty payload still goes out as a header with length 0.
  for (;;) {
    size_t length = std::min(payload.size() - off, kMaxPacketSize);
    AppendUint24(write_buf_, static_cast<uint32_t>(length));
    AppendUint8(write_buf_, sequence_);
    write_buf_.append(payload.substr(off, length));
    sequence_ = static_cast<uint8_t>(sequence_ + 1);
    off += length;
    // Keeps a long reply from piling up in memory. The buffer can pass kBufferSize by up to one
    // frame before it is sent, and the start of a reply may be on the wire before its end is
    // built.
    if (write_buf_.size() >= kBufferSize) RETURN_IF_ERROR(Flush());
    if (length < kMaxPacketSize) return Status::OK();
  }
}

Status Conn::WritePacket(std::string_view payload) {
  RETURN_IF_ERROR(BufferPacket(payload));
  return Flush();
}

Status Conn::Flush() {
  if (write_failed_) {
    // Emptied here too, so that callers which go on buffering after a failure do not make the
    // string grow without end.
    write_buf_.clear();
    return Status(ErrorKind::kIo, "write to socket: an earlier write failed");
  }
  if (write_buf_.empty()) return Status::OK();
  Status st = socket_.WriteAll(write_buf_);
  // Cleared even when the write failed: an unknown part has been sent, and sending the bytes again
  // would repeat it.
  write_buf_.clear();
  write_failed_ = !st.ok();
  return st;
}

Status Conn::WriteOK(uint64_t affected_rows, uint64_t last_insert_id, uint16_t extra_status,
                     uint16_t warnings, std::string_view info) {
  // Session tracking changes how the info text is laid out in an OK packet, so it counts only when
  // the client sent the flag and kServerCapabilities holds it.
  return WritePacket(
      BuildOKPayload(affected_rows, last_insert_id, status_ | extra_status, warnings, info,
                     (capabilities_ & kServerCapabilities & kClientSessionTrack) != 0));
}

Status Conn::WriteErr(uint16_t code, std::string_view sql_state, std::string_view message) {
  if (common::EncodesDifferently(results_charset_)) {
    return WritePacket(
        BuildErrPayload(code, sql_state, common::EncodeFromUtf8(results_charset_, message)));
  }
  return WritePacket(BuildErrPayload(code, sql_state, message));
}

void Conn::WriteRefusal(uint16_t code, std::string_view sql_state,
                        std::string_view message) noexcept {
  // Built on the stack and sent past `write_buf_`, where appending could allocate. Packets still
  // buffered are not sent first, and `sequence_` is used but not advanced.
  char packet[512];
  const size_t length = FormatErrPacket(packet, sequence_, code, sql_state, message);
  try {
    (void)socket_.WriteAll(std::string_view(packet, length));
  } catch (const std::bad_alloc&) {
    // The failed write's error text needed memory: the socket closes.
  }
}

Status Conn::WriteError(const Status& status) {
  common::MysqlErrorCode code = common::ToMysqlError(status.kind());
  return WriteErr(code.number, code.sqlstate, status.message());
}

Status Conn::WriteEOF(uint16_t extra_status) {
  return WritePacket(BuildEOFPayload(status_ | extra_status, 0));
}

Status Conn::BufferEOF(uint16_t extra_status) {
  return BufferPacket(BuildEOFPayload(status_ | extra_status, 0));
}

// Clients rely on this order: column count, one definition per column, EOF, the rows, EOF. Both
// EOF packets carry the same flags, so `extra_status` shows in each.
Status Conn::WriteResultSet(const ResultSet& result, uint16_t extra_status) {
  // The packets of one reply are buffered and flushed together.
  std::string payload;
  AppendLengthEncodedInt(payload, result.columns.size());
  RETURN_IF_ERROR(BufferPacket(payload));
  for (const ColumnDefinition& column : result.columns) {
    payload.clear();
    AppendColumnDefinition(payload, column, results_charset_);
    RETURN_IF_ERROR(BufferPacket(payload));
  }
  RETURN_IF_ERROR(BufferPacket(BuildEOFPayload(status_ | extra_status, 0)));
  const bool convert = common::EncodesDifferently(results_charset_);
  std::vector<Value> converted;
  for (const auto& row : result.rows) {
    payload.clear();
    if (convert) {
      // The caller's rows are const, so the conversion works on a copy; reusing one vector lets
      // later rows use its storage.
      converted = row;
      for (size_t i = 0; i < converted.size() && i < result.columns.size(); ++i) {
        // A NULL cell has no text to convert, and a column for which CarriesText is false keeps
        // its bytes, since converting binary data would damage it.
        if (!converted[i].is_null && CarriesText(result.columns[i].character_set)) {
          converted[i].data = common::EncodeFromUtf8(results_charset_, converted[i].data);
        }
      }
      AppendTextRow(payload, converted);
    } else {
      AppendTextRow(payload, row);
    }
    RETURN_IF_ERROR(BufferPacket(payload));
  }
  RETURN_IF_ERROR(BufferPacket(BuildEOFPayload(status_ | extra_status, 0)));
  return Flush();
}

Status Conn::WriteStmtPrepareResult(uint32_t statement_id, uint16_t column_count,
                                    uint16_t param_count, uint16_t warning_count) {
  return WritePacket(
      BuildStmtPrepareOKPayload(statement_id, column_count, param_count, warning_count));
}

// The login, admission and database checks run in this order, each only if the one before it
// passed. When one refuses, its ERR packet is sent here before the error is returned, so the
// caller has no reply left to send.
common::Result<HandshakeOutcome> Conn::Handshake(const LoginCheck& check,
                                                 const DatabaseCheck& database_check,
                                                 const AdmitCheck& admit) {
  common::Result<HandshakeV10> made = NewHandshakeV10(connection_id_);
  if (!made.has_value()) {
    // No greeting without its random challenge (the random source fails
    // when memory has run out): the client is told why instead of seeing
    // its connection close unanswered.
    const common::MysqlErrorCode code = common::ToMysqlError(made.error().kind());
    WriteRefusal(code.number, code.sqlstate, made.error().message());
    return Error(made.error());
  }
  HandshakeV10& greeting = *made;
  // The login check below needs the same challenge that the client used to compute its response.
  auth_plugin_data_ = greeting.auth_plugin_data;
  RETURN_IF_ERROR(WritePacket(greeting.ToPayload()));

  ASSIGN_OR_RETURN(Packet packet, ReadPacketUpTo(kMaxLoginPacketSize, /*drain_oversized=*/false));
  ASSIGN_OR_RETURN(HandshakeResponse41 response, ParseHandshakeResponse41(packet.data));
  capabilities_ = response.capability_flags;
  charset_ = response.character_set;
  // The greeting was packet 0 and the response is packet 1, so the reply is 2, whatever number the
  // client put in its header.
  sequence_ = 2;

  std::string host = RemoteHost();
  auto account = check(response.username, host, auth_plugin_data_, response.auth_response);
  if (!account.has_value()) {
    // The client gets only this general text; the check's own reason goes into the error returned
    // to the caller. "YES" means just that the response held some bytes.
    RETURN_IF_ERROR(WriteErr(1045, "28000",
                             fmt::format("Access denied for user '{}'@'{}' (using password: {})",
                                         response.username, host,
                                         response.auth_response.empty() ? "NO" : "YES")));
    return Error(ErrorKind::kAccessDenied, "login refused: " + account.error().message());
  }
  if (admit) {
    // Asked only now because the decision depends on the account, which is not known before the
    // login check has accepted it.
    if (Status admitted = admit(*account); !admitted.ok()) {
      RETURN_IF_ERROR(WriteError(admitted));
      return Error(admitted.Wrap("login not admitted"));
    }
  }
  if (!response.database.empty() && database_check) {
    if (Status usable = database_check(*account, response.database); !usable.ok()) {
      RETURN_IF_ERROR(WriteError(usable));
      return Error(usable.Wrap("database of the handshake refused"));
    }
  }
  return HandshakeOutcome{std::move(*account), std::move(response.database)};
}

}  // namespace brenvik::protocol
