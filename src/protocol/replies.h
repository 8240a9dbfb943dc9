#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/charset.h"
#include "common/text_encoding.h"

namespace brenvik::protocol {

// Column types of the protocol (the values the server sends).
inline constexpr uint8_t kTypeTiny = 1, kTypeShort = 2, kTypeLong = 3, kTypeFloat = 4,
                         kTypeDouble = 5, kTypeLongLong = 8, kTypeDate = 10, kTypeTime = 11,
                         kTypeDateTime = 12, kTypeYear = 13, kTypeBit = 16, kTypeJson = 245,
                         kTypeNewDecimal = 246, kTypeBlob = 252, kTypeVarString = 253,
                         kTypeString = 254;

// Column flags.
inline constexpr uint16_t kFlagNotNull = 1, kFlagPrimaryKey = 2, kFlagUniqueKey = 4,
                          kFlagAutoIncrement = 512;

// Server status flags.
inline constexpr uint16_t kServerStatusInTrans = 0x0001;
inline constexpr uint16_t kServerStatusAutocommit = 0x0002;
inline constexpr uint16_t kServerMoreResultsExists = 0x0008;

// One column's description in a result set or a field list.
struct ColumnDefinition {
  std::string catalog = "def";
  std::string schema;
  std::string table;
  std::string org_table;
  std::string name;
  std::string org_name;
  uint16_t character_set = common::kCollationId;
  uint32_t column_length = 0;
  uint8_t type = kTypeVarString;
  uint16_t flags = 0;
  uint8_t decimals = 0;
};

// One cell of a text row. `type` stays with the cell; it is not sent.
struct Value {
  uint8_t type = kTypeVarString;
  std::string data;
  bool is_null = false;
};

// A text result set as it goes on the wire.
struct ResultSet {
  std::vector<ColumnDefinition> columns;
  std::vector<std::vector<Value>> rows;
};

// Payload builders. Each returns or appends exactly one packet's payload.
// With `session_track` (CLIENT_SESSION_TRACK agreed at login) the info text
// is a length-encoded string, sent also when empty; otherwise its bytes fill
// the rest of the packet and an empty text sends nothing.
std::string BuildOKPayload(uint64_t affected_rows, uint64_t last_insert_id, uint16_t status,
                           uint16_t warnings, std::string_view info, bool session_track = false);
// An empty `sql_state` is sent as "HY000"; other states are sent as given
// (the first five characters, padded with '0' when shorter).
std::string BuildErrPayload(uint16_t code, std::string_view sql_state, std::string_view message);
// The whole ERR packet (header with `sequence`, then the payload) written
// into `out` without allocating, for answers given when memory has run
// out. A message past the room is cut. Gives the packet's length.
size_t FormatErrPacket(std::span<char> out, uint8_t sequence, uint16_t code,
                       std::string_view sql_state, std::string_view message) noexcept;
std::string BuildEOFPayload(uint16_t status, uint16_t warnings);
std::string BuildStmtPrepareOKPayload(uint32_t statement_id, uint16_t column_count,
                                      uint16_t param_count, uint16_t warning_count);
void AppendColumnDefinition(std::string& out, const ColumnDefinition& column);
// The same for a client that reads results in `results`: its names in that
// character set, and a column of text announced in its collation (ForClient).
void AppendColumnDefinition(std::string& out, const ColumnDefinition& column,
                            common::ClientCharset results);
// `column` as a client reading results in `cs` sees it. utf8mb4 and binary
// results (no conversion) leave it as it is.
ColumnDefinition ForClient(const ColumnDefinition& column, common::ClientCharset cs);
// Whether the cells of a column of this collation number are text, sent in
// the client's character set: all but binary ones.
inline bool CarriesText(uint16_t character_set) {
  return character_set != common::kBinaryCollationId;
}
// NULL cells are the byte 0xFB; others a length-encoded string.
void AppendTextRow(std::string& out, const std::vector<Value>& row);

}  // namespace brenvik::protocol
