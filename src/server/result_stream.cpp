/*
 * Encodes executor rows as result-set packets and hands them to the connection's write buffer.
 * Begin only stores the columns; the header is written by the first Put, or by End when no row
 * came. Put conforms a row to the column types and passes it to Write, which picks the text or
 * binary form. The packet string is cleared and reused for each packet.
 */
#include "server/result_stream.h"

#include <optional>
#include <utility>

#include "protocol/packet.h"
#include "protocol/replies.h"
#include "server/prepared_protocol.h"
#include "server/wire_columns.h"

namespace brenvik::server {

using common::Status;
using sql::executor::ColumnTyping;
using sql::executor::Row;

ResultStream::ResultStream(protocol::Conn& conn, bool binary, std::function<void()> before_header,
                           StopCheck stop)
    : conn_(conn), binary_(binary), before_header_(std::move(before_header)), stop_(std::move(stop)) {}

Status ResultStream::Begin(std::vector<sql::executor::Column> columns,
                           std::vector<ColumnTyping> typing) {
  columns_ = std::move(columns);
  typing_ = std::move(typing);
  // Columns without a typing entry count as fixed: 3 columns with 1 entry keep that entry and gain
  // two kFixed.
  typing_.resize(columns_.size(), ColumnTyping::kFixed);
  return Status::OK();
}

Status ResultStream::Put(Row&& row) {
  // Asked ahead of the header, so a stop before the first row leaves started() false and the
  // caller can still answer with a plain error.
  if (stop_) RETURN_IF_ERROR(stop_());
  if (!started_) RETURN_IF_ERROR(Start());
  sql::executor::ConformRow(columns_, typing_, row);
  return Write(row);
}

Status ResultStream::End() {
  if (!started_) return Start();
  return Status::OK();
}

Status ResultStream::Start() {
  // Set before the first write, so a header that fails partway still counts as begun and is not
  // sent again.
  started_ = true;
  if (before_header_) before_header_();
  packet_.clear();
  protocol::AppendLengthEncodedInt(packet_, columns_.size());
  RETURN_IF_ERROR(conn_.BufferPacket(packet_));
  for (const auto& column : columns_) {
    packet_.clear();
    protocol::AppendColumnDefinition(packet_, ToDefinition(column), conn_.results_charset());
    RETURN_IF_ERROR(conn_.BufferPacket(packet_));
  }
  return conn_.BufferEOF();
}

Status ResultStream::Write(const Row& given) {
  // A client reading another character set gets its text converted.
  std::optional<Row> converted;
  if (common::EncodesDifferently(conn_.results_charset())) {
    converted = RowForClient(given, columns_, conn_.results_charset());
  }
  const Row& row = converted ? *converted : given;
  packet_.clear();
  if (binary_) {
    // The value is the index of a cell that does not fit; the half-built packet is then left
    // unsent, so no part of this row is buffered.
    if (std::optional<size_t> bad = AppendBinaryRow(packet_, row, columns_)) {
      return sql::executor::CellDoesNotFit(columns_[*bad]);
    }
  } else {
    static const sql::executor::Column kText;
    for (size_t i = 0; i < row.size(); ++i) {
      const auto& v = row[i];
      if (v.is_null) {
        // In the text protocol 0xFB stands in place of a cell's length and marks NULL, which keeps
        // it apart from an empty string, sent as length 0.
        packet_.push_back(static_cast<char>(0xFB));
      } else {
        protocol::AppendStringLengthEncoded(
            packet_, WireCell(i < columns_.size() ? columns_[i] : kText, v.data, scratch_));
      }
    }
  }
  return conn_.BufferPacket(packet_);
}

}  // namespace brenvik::server
