/*
 * Builds the payloads of the server's answers: OK, ERR, EOF, the reply to a prepare, column
 * definitions and text rows. Most are put together with the Append functions and carry no frame
 * header; FormatErrPacket instead writes header and payload into the caller's buffer. Column
 * definitions can pass through ForClient to suit the client's character set, while row cells are
 * written as they are given.
 */
#include "protocol/replies.h"

#include <algorithm>

#include "protocol/packet.h"

namespace brenvik::protocol {

std::string BuildOKPayload(uint64_t affected_rows, uint64_t last_insert_id, uint16_t status,
                           uint16_t warnings, std::string_view info, bool session_track) {
  std::string out;
  AppendUint8(out, 0x00);
  AppendLengthEncodedInt(out, affected_rows);
  AppendLengthEncodedInt(out, last_insert_id);
  AppendUint16(out, status);
  AppendUint16(out, warnings);
  // The flag must match what the client agreed to, or it misreads the text: "ok" is sent as 02 6F
  // 6B with it and as 6F 6B without.
  if (session_track) {
    AppendStringLengthEncoded(out, info);
  } else {
    out.append(info);
  }
  return out;
}

std::string BuildErrPayload(uint16_t code, std::string_view sql_state, std::string_view message) {
  std::string out;
  out.reserve(9 + message.size());
  AppendUint8(out, 0xFF);
  AppendUint16(out, code);
  out.push_back('#');
  std::string state(sql_state.empty() ? "HY000" : sql_state.substr(0, 5));
  // The message starts right after the state, so the state must fill exactly five characters: "42"
  // becomes "42000".
  state.resize(5, '0');
  out.append(state);
  out.append(message);
  return out;
}

size_t FormatErrPacket(std::span<char> out, uint8_t sequence, uint16_t code,
                       std::string_view sql_state, std::string_view message) noexcept {
  constexpr size_t kFixed = 4 + 9;  // the header; 0xff, the number, '#', the SQLSTATE
  // Too small even for an empty message: nothing is written, and the 0 tells the caller there is
  // no packet to send.
  if (out.size() < kFixed) return 0;
  const size_t text = std::min(message.size(), out.size() - kFixed);
  // The length in the header leaves out the header's own 4 bytes. A 20-byte message gives a
  // payload of 29 and a returned length of 33.
  const size_t payload = 9 + text;
  out[0] = static_cast<char>(payload & 0xff);
  out[1] = static_cast<char>((payload >> 8) & 0xff);
  out[2] = static_cast<char>((payload >> 16) & 0xff);
  out[3] = static_cast<char>(sequence);
  out[4] = static_cast<char>(0xff);
  out[5] = static_cast<char>(code & 0xff);
  out[6] = static_cast<char>(code >> 8);
  out[7] = '#';
  if (sql_state.empty()) sql_state = "HY000";
  // Cuts and pads the state as BuildErrPayload does, but in place, without building a string.
  for (size_t i = 0; i < 5; ++i) out[8 + i] = i < sql_state.size() ? sql_state[i] : '0';
  std::copy_n(message.data(), text, out.data() + kFixed);
  return kFixed + text;
}

std::string BuildEOFPayload(uint16_t status, uint16_t warnings) {
  std::string out;
  AppendUint8(out, 0xFE);
  // Warnings come before the status here, the reverse of the OK payload and of this function's
  // parameters.
  AppendUint16(out, warnings);
  AppendUint16(out, status);
  return out;
}

std::string BuildStmtPrepareOKPayload(uint32_t statement_id, uint16_t column_count,
                                      uint16_t param_count, uint16_t warning_count) {
  std::string out;
  AppendUint8(out, 0x00);
  AppendUint32(out, statement_id);
  AppendUint16(out, column_count);
  AppendUint16(out, param_count);
  AppendUint8(out, 0x00);
  AppendUint16(out, warning_count);
  return out;
}

void AppendColumnDefinition(std::string& out, const ColumnDefinition& c) {
  AppendStringLengthEncoded(out, c.catalog);
  AppendStringLengthEncoded(out, c.schema);
  AppendStringLengthEncoded(out, c.table);
  AppendStringLengthEncoded(out, c.org_table);
  AppendStringLengthEncoded(out, c.name);
  AppendStringLengthEncoded(out, c.org_name);
  // The length of the fixed fields that follow: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes. It must change
  // if they do.
  AppendUint8(out, 0x0C);
  AppendUint16(out, c.character_set);
  AppendUint32(out, c.column_length);
  AppendUint8(out, c.type);
  AppendUint16(out, c.flags);
  AppendUint8(out, c.decimals);
  AppendUint16(out, 0);
}

ColumnDefinition ForClient(const ColumnDefinition& column, common::ClientCharset cs) {
  if (!common::EncodesDifferently(cs)) return column;
  ColumnDefinition c = column;
  for (std::string* text : {&c.schema, &c.table, &c.org_table, &c.name, &c.org_name}) {
    *text = common::EncodeFromUtf8(cs, *text);
  }
  // A binary column keeps its collation number, which tells the client that its cells are not
  // text.
  if (CarriesText(c.character_set)) c.character_set = common::CharsetOf(cs).collation_id;
  return c;
}

void AppendColumnDefinition(std::string& out, const ColumnDefinition& column,
                            common::ClientCharset results) {
  // Checked here as well as in ForClient, to spare a copy of the column when nothing needs
  // converting.
  if (!common::EncodesDifferently(results)) {
    AppendColumnDefinition(out, column);
    return;
  }
  AppendColumnDefinition(out, ForClient(column, results));
}

void AppendTextRow(std::string& out, const std::vector<Value>& row) {
  for (const Value& v : row) {
    if (v.is_null) {
      // No length-encoded string starts with 0xFB, so NULL stays distinct from an empty string,
      // which is the single byte 00.
      AppendUint8(out, 0xFB);
    } else {
      AppendStringLengthEncoded(out, v.data);
    }
  }
}

}  // namespace brenvik::protocol
