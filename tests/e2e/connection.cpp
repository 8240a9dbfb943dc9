/*
 * Wraps a MariaDB client handle so that statements return values or errors instead of leaving
 * state in the handle. Open sets the options and logs in; QueryAll sends the text and collects
 * replies through ReadOneReply until the library reports no more, and Query and Execute are built
 * on it. Errors are read from the handle's last failure, so they must be copied out before another
 * call on it or before it is closed.
 */
#include "e2e/connection.h"

#include <errmsg.h>
#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace brenvik::e2e {
namespace {

void InitClientLibrary() {
  static std::once_flag once;
  // mysql_library_init is not safe to run from several threads at once, so call_once lets the
  // first Open do it while others wait.
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

ClientError ErrorOf(MYSQL* mysql) {
  // The library returns pointers into the handle; the string members copy the text, so the error
  // outlives the connection.
  return ClientError{.number = mysql_errno(mysql),
                     .sqlstate = mysql_sqlstate(mysql),
                     .message = mysql_error(mysql)};
}

}  // namespace

bool ClientError::IsConnectionLost() const {
  switch (number) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
      return true;
    default:
      return false;
  }
}

std::string ClientError::ToString() const {
  return fmt::format("ERROR {} ({}): {}", number, sqlstate, message);
}

ClientResult<Connection> Connection::Open(const ConnectParams& params) {
  InitClientLibrary();
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) {
    return ClientError{
        .number = CR_OUT_OF_MEMORY, .sqlstate = "HY000", .message = "mysql_init failed"};
  }
  Connection conn(mysql);  // closes the handle on every early return
  // Without a forced protocol the library may choose a Unix socket for the host "localhost" and
  // ignore the port.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  unsigned seconds = static_cast<unsigned>(params.timeout.count());
  // Options take effect at connect time, so they must be set before mysql_real_connect.
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &seconds);
  mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  unsigned long flags = CLIENT_MULTI_RESULTS;
  if (params.multi_statements) flags |= CLIENT_MULTI_STATEMENTS;
  const char* db = params.database.empty() ? nullptr : params.database.c_str();
  if (mysql_real_connect(mysql, params.host.c_str(), params.user.c_str(), params.password.c_str(),
                         db, params.port, nullptr, flags) == nullptr) {
    // The error is built before `conn` is destroyed, so the handle is still open when its text is
    // read.
    return ErrorOf(mysql);
  }
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : mysql_(std::exchange(other.mysql_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (mysql_ != nullptr) mysql_close(mysql_);
    mysql_ = std::exchange(other.mysql_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (mysql_ != nullptr) mysql_close(mysql_);
}

ClientError Connection::LastError() const { return ErrorOf(mysql_); }

ClientResult<StatementResult> Connection::ReadOneReply() {
  StatementResult reply;
  unsigned status = 0;
  MYSQL_RES* res = mysql_store_result(mysql_);
  if (res == nullptr) {
    // A null result means either a statement without rows or a failed read. A nonzero field count
    // says that columns were expected, so it is the failure.
    if (mysql_field_count(mysql_) != 0) return LastError();
    reply.affected_rows = mysql_affected_rows(mysql_);
    reply.insert_id = mysql_insert_id(mysql_);
  } else {
    unsigned count = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned i = 0; i < count; ++i) {
      reply.columns.push_back(
          ResultColumn{.name = std::string(fields[i].name, fields[i].name_length),
                       .type = fields[i].type,
                       .flags = fields[i].flags});
    }
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      // The lengths belong to the row just fetched. They are needed because a cell may contain
      // zero bytes, where a plain C string would end early.
      unsigned long* lengths = mysql_fetch_lengths(res);
      Row& out = reply.rows.emplace_back();
      for (unsigned i = 0; i < count; ++i) {
        // A null pointer is SQL NULL; an empty string has a valid pointer and length 0, so the two
        // stay distinct.
        if (row[i] == nullptr) {
          out.emplace_back(std::nullopt);
        } else {
          out.emplace_back(std::string(row[i], lengths[i]));
        }
      }
    }
    mysql_free_result(res);
  }
  // Warnings and status flags describe the current reply and must be read before mysql_next_result
  // moves on.
  reply.warnings = mysql_warning_count(mysql_);
  mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status);
  reply.server_status = status;
  return reply;
}

ClientResult<std::vector<StatementResult>> Connection::QueryAll(std::string_view sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return LastError();
  std::vector<StatementResult> replies;
  while (true) {
    auto reply = ReadOneReply();
    if (!reply) return reply.error();
    replies.push_back(std::move(*reply));
    // The result is -1 when no reply is left, 0 when another is ready and positive on an error.
    // For "SELECT 1; SELECT 2" it gives 0 and then -1, so two replies are returned. Leaving
    // replies unread would make the next command fail as out of sync.
    int next = mysql_next_result(mysql_);
    if (next < 0) return replies;
    if (next > 0) return LastError();
  }
}

ClientResult<StatementResult> Connection::Query(std::string_view sql) {
  auto replies = QueryAll(sql);
  if (!replies) return replies.error();
  // front() is valid because QueryAll stores at least one reply before it can return successfully.
  return std::move(replies->front());
}

ClientStatus Connection::Execute(std::string_view sql) {
  auto replies = QueryAll(sql);
  if (!replies) return replies.error();
  return {};
}

ClientStatus Connection::Ping() {
  if (mysql_ping(mysql_) != 0) return LastError();
  return {};
}

ClientStatus Connection::SelectDatabase(const std::string& name) {
  if (mysql_select_db(mysql_, name.c_str()) != 0) return LastError();
  return {};
}

unsigned long Connection::thread_id() const { return mysql_thread_id(mysql_); }

}  // namespace brenvik::e2e
