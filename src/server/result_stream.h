#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "common/status.h"
#include "protocol/conn.h"
#include "sql/executor/row_sink.h"

// The rows of a SELECT on their way to the client, in the text or the
// binary (prepared-statement) form, as the executor produces them.
//
// The column definitions go first, as the executor announces them (their
// types are known before any row), then each row as it comes, its
// expression cells converted to their columns' types. Every row goes to
// the connection's write buffer, which sends when full; a client that
// reads slowly blocks that send and so holds the query back, and the
// server never holds more than the buffer. The closing EOF is the
// caller's (it knows the status flags the reply ends with); a failure
// after the first bytes went out ends the reply with the caller's ERR
// instead. Owned by one statement of one session; not thread-safe.
namespace brenvik::server {

class ResultStream final : public sql::executor::RowSink {
 public:
  // Asked before each row is written; a failure ends the statement with
  // it (a client that went, a query that was stopped). May be null.
  using StopCheck = std::function<common::Status()>;
  // `before_header` runs just before the column definitions are written
  // (the session publishes its status flags). `binary`: the rows in the
  // binary form.
  ResultStream(protocol::Conn& conn, bool binary, std::function<void()> before_header,
               StopCheck stop = nullptr);

  common::Status Begin(std::vector<sql::executor::Column> columns,
                       std::vector<sql::executor::ColumnTyping> typing) override;
  common::Status Put(sql::executor::Row&& row) override;
  common::Status End() override;

  // Whether the column definitions were written (the reply has begun).
  bool started() const { return started_; }

 private:
  // Writes the column definitions.
  common::Status Start();
  common::Status Write(const sql::executor::Row& row);

  protocol::Conn& conn_;
  const bool binary_;
  std::function<void()> before_header_;
  StopCheck stop_;
  std::vector<sql::executor::Column> columns_;
  std::vector<sql::executor::ColumnTyping> typing_;
  bool started_ = false;
  std::string packet_;
  std::string scratch_;  // a cell's wire bytes (WireCell)
};

}  // namespace brenvik::server
