#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "sql/executor/executor.h"
#include "sql/executor/result.h"

// The packets of the prepared-statement commands: decoding COM_STMT_EXECUTE
// and COM_STMT_SEND_LONG_DATA, and the binary row form of the rows that
// answer an execute. Stateless and thread-safe.
namespace brenvik::server {

// Protocol type codes of parameters (the second byte of each type carries
// the unsigned flag 0x80).
inline constexpr uint16_t kParamUnsignedFlag = 0x8000;

// A decoded COM_STMT_EXECUTE.
struct ExecuteRequest {
  uint32_t statement_id = 0;
  uint8_t flags = 0;
  // The parameter types in force: sent with this request, or those of the
  // previous execute when the client did not send them again.
  std::vector<uint16_t> types;
  std::vector<sql::executor::ParamValue> params;
};

// The statement id at the start of a COM_STMT_EXECUTE, _CLOSE, _RESET or
// _SEND_LONG_DATA payload. Fails with kWrongParamCount when the payload is
// shorter than 4 bytes.
common::Result<uint32_t> ReadStatementId(std::string_view payload);

// Decodes the payload of COM_STMT_EXECUTE (after the command byte) for a
// statement of `param_count` placeholders: statement id, flags, iteration
// count, and for param_count > 0 the null bitmap, the new-params-bound flag,
// the types (when bound) and the binary values of the non-NULL parameters.
// A parameter that received COM_STMT_SEND_LONG_DATA (`long_data`, by
// parameter index) takes those bytes and has no value in the payload.
// `previous_types` are the types of the statement's last execute (empty
// before the first). Fails with kWrongParamCount "Incorrect arguments to
// mysqld_stmt_execute" for a truncated payload, an unknown type, or no
// types at all.
common::Result<ExecuteRequest> DecodeExecute(std::string_view payload, uint32_t param_count,
                                             const std::vector<uint16_t>& previous_types,
                                             const std::map<uint16_t, std::string>& long_data);

// A decoded COM_STMT_SEND_LONG_DATA: a piece of one parameter's value.
struct LongDataChunk {
  uint32_t statement_id = 0;
  uint16_t param_index = 0;
  std::string_view data;  // points into the payload
};
common::Result<LongDataChunk> DecodeSendLongData(std::string_view payload);

// The columns a binary result set announces for `result`: its own, except
// that a column with a cell its type cannot carry in the binary form (a
// text in an INT column, a date that does not parse) is announced as
// VAR_STRING, so every cell still reaches the client as it is.
std::vector<sql::executor::Column> BinaryColumns(const sql::executor::ResultSet& result);
// The same for `columns` over the rows `rows` (the first rows of a result
// that streams).
std::vector<sql::executor::Column> BinaryColumns(std::vector<sql::executor::Column> columns,
                                                 std::span<const sql::executor::Row> rows);

// Appends the payload of BuildBinaryRow to `out`; the position of the first
// cell its column's type cannot carry (`out` is then unusable), or nullopt
// when every cell was written.
std::optional<size_t> AppendBinaryRow(std::string& out, const sql::executor::Row& row,
                                      const std::vector<sql::executor::Column>& columns);

// The payload of one binary-protocol row: 0x00, the NULL bitmap (offset 2),
// then each non-NULL value in the encoding of its column's type: integers
// of 1, 2, 4 or 8 bytes, FLOAT and DOUBLE as IEEE values, DATE, DATETIME,
// TIMESTAMP and TIME in their length-prefixed forms, everything else (and
// a row wider than `columns`) as length-encoded text.
// REQUIRES: each cell can be written in its column's type (BinaryColumns).
std::string BuildBinaryRow(const sql::executor::Row& row,
                           const std::vector<sql::executor::Column>& columns);

}  // namespace brenvik::server
