#pragma once

#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brenvik::e2e {

// A failure reported by the client library: the server's ERR packet (number
// 1000-1999 and later server ranges, with its SQLSTATE) or a client-side
// error (2000-2999, e.g. 2013 "Lost connection").
struct ClientError {
  unsigned number = 0;
  std::string sqlstate;
  std::string message;

  // Client-side connection failures (gone, lost, cannot connect).
  bool IsConnectionLost() const;
  // "ERROR 1146 (42S02): Table 'd.t' doesn't exist".
  std::string ToString() const;
};

// A value or the client library's error (the interface of common::Result).
template <typename T>
class [[nodiscard]] ClientResult {
 public:
  ClientResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  ClientResult(ClientError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // REQUIRES: has_value()
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  // REQUIRES: !has_value()
  const ClientError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ClientError> v_;
};

// Success, or the client library's error.
class [[nodiscard]] ClientStatus {
 public:
  ClientStatus() = default;
  ClientStatus(ClientError error) : error_(std::move(error)) {}  // NOLINT

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // REQUIRES: !has_value()
  const ClientError& error() const { return *error_; }

 private:
  std::optional<ClientError> error_;
};

// One column of a result set as the client library describes it.
struct ResultColumn {
  std::string name;
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned flags = 0;
};

// One cell of a text-protocol row: nullopt is SQL NULL.
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// The reply to one statement: a result set (`columns` non-empty) or an OK.
struct StatementResult {
  std::vector<ResultColumn> columns;
  std::vector<Row> rows;
  uint64_t affected_rows = 0;  // OK replies only
  uint64_t insert_id = 0;
  unsigned warnings = 0;
  unsigned server_status = 0;  // status flags after this reply

  bool has_result_set() const { return !columns.empty(); }
};

// Where and how to log in.
struct ConnectParams {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string user = "root";
  std::string password;
  std::string database;  // empty: none chosen in the handshake
  // Connect, read and write timeouts, so a silent server fails a test
  // instead of hanging it.
  std::chrono::seconds timeout{60};
  // Announce CLIENT_MULTI_STATEMENTS, as the mariadb command-line client does.
  bool multi_statements = true;
};

// An open MariaDB Connector/C session (RAII over MYSQL*).
//
// Owned by one thread at a time; move-only; closes the connection (COM_QUIT)
// on destruction. Every call is synchronous.
class Connection {
 public:
  // Connects over TCP and logs in. The error is the client library's
  // (e.g. 1045 for a refused login, 2003 when nothing listens).
  static ClientResult<Connection> Open(const ConnectParams& params);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs `sql` and returns the reply of every statement in it, in order
  // (several when the server answers a batch). Stops at the first ERR and
  // returns it; earlier replies are then dropped.
  ClientResult<std::vector<StatementResult>> QueryAll(std::string_view sql);
  // QueryAll, returning the first reply.
  ClientResult<StatementResult> Query(std::string_view sql);
  // QueryAll, dropping the replies.
  ClientStatus Execute(std::string_view sql);

  ClientStatus Ping();
  ClientStatus SelectDatabase(const std::string& name);
  // The connection id the server announced in its greeting.
  unsigned long thread_id() const;

  // The underlying handle, for the prepared-statement API and other calls
  // this wrapper does not cover. Valid while this object lives.
  MYSQL* raw() const { return mysql_; }

 private:
  explicit Connection(MYSQL* mysql) : mysql_(mysql) {}
  ClientError LastError() const;
  ClientResult<StatementResult> ReadOneReply();

  MYSQL* mysql_ = nullptr;
};

}  // namespace brenvik::e2e
