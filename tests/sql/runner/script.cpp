/*
 * Turns the text of a test script into a list of Records in one forward pass. Parse skips blank
 * and comment lines, then ParseRecord picks a header parser by the first word and, for statements
 * and queries, a body reader that runs to the next blank line. The steps share lines_ and the
 * cursor pos_, which the header parsers leave alone and the body readers advance. The first error
 * ends the parse, and its message carries the line number.
 */
#include "sql/runner/script.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "sql/runner/result_format.h"

namespace brenvik::slt {
namespace {

using common::Error;
using common::ErrorKind;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The words are views into `s`; runs of white space separate them, and blank input gives an empty
// vector.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// The file cut into lines, "\r\n" endings accepted.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\n\nb" gives "a", "" and "b". A final line feed adds no empty line after it, since the
  // loop ends once nothing is left.
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Holds views into the text it was given, so that text must outlive the parser; the records copy
// what they keep.
class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(SplitLines(text)) {}

  common::Result<std::vector<Record>> Parse() {
    std::vector<Record> records;
    while (pos_ < lines_.size()) {
      std::string_view line = Trim(lines_[pos_]);
      // Only between records is '#' a comment: inside a body, ReadSql and the row loop keep such a
      // line as content.
      if (line.empty() || line.front() == '#') {
        ++pos_;
        continue;
      }
      // ParseRecord consumes at least the header line, so the loop moves forward on each turn.
      ASSIGN_OR_RETURN(Record record, ParseRecord());
      records.push_back(std::move(record));
    }
    return records;
  }

 private:
  common::Unexpected Fail(size_t index, std::string_view what) const {
    return Error(ErrorKind::kInvalidArgument, fmt::format("line {}: {}", index + 1, what));
  }

  // The end of the file counts as blank, so the last record needs no blank line after it.
  bool AtBlank() const { return pos_ >= lines_.size() || Trim(lines_[pos_]).empty(); }

  common::Result<Record> ParseRecord() {
    size_t header_index = pos_++;
    std::vector<std::string_view> words = Words(lines_[header_index]);
    Record record;
    record.line = static_cast<int>(header_index + 1);
    // Parse calls this on non-blank lines only, so there is at least one word.
    std::string_view head = words[0];
    if (head == "statement") {
      RETURN_IF_ERROR(ParseStatementHeader(words, header_index, record));
      return ParseStatementBody(header_index, record);
    }
    if (head == "query") {
      RETURN_IF_ERROR(ParseQueryHeader(words, header_index, record));
      return ParseQueryBody(header_index, record);
    }
    if (head == "restart" || head == "kill") {
      if (words.size() != 1)
        return Fail(header_index, fmt::format("'{}' takes no arguments", head));
      record.kind = head == "restart" ? RecordKind::kRestart : RecordKind::kKill;
      // No body is read, so another record may follow on the very next line.
      return record;
    }
    if (head == "connection") {
      RETURN_IF_ERROR(ParseConnection(words, header_index, record));
      return record;
    }
    return Fail(header_index, fmt::format("unknown record '{}'", Trim(lines_[header_index])));
  }

  common::Status ParseStatementHeader(const std::vector<std::string_view>& words, size_t index,
                                      Record& record) const {
    if (words.size() == 2 && words[1] == "ok") {
      record.kind = RecordKind::kStatementOk;
      return common::Status::OK();
    }
    if (words.size() == 3 && words[1] == "error") {
      unsigned number = 0;
      auto [end, ec] = std::from_chars(words[2].data(), words[2].data() + words[2].size(), number);
      // The whole word has to be a number: "1064x" leaves `end` at the x, an overflow sets `ec`,
      // and 0 is refused as well.
      if (ec != std::errc() || end != words[2].data() + words[2].size() || number == 0) {
        return Fail(index, fmt::format("'{}' is not a MySQL error number", words[2]));
      }
      record.kind = RecordKind::kStatementError;
      record.error_number = number;
      return common::Status::OK();
    }
    return Fail(index, "expected 'statement ok' or 'statement error <number>'");
  }

  common::Status ParseQueryHeader(const std::vector<std::string_view>& words, size_t index,
                                  Record& record) const {
    if (words.size() < 2 || words.size() > 3) {
      return Fail(index, "expected 'query <types> [rowsort|nosort]'");
    }
    for (char c : words[1]) {
      if (c != 'I' && c != 'R' && c != 'T') {
        return Fail(index, fmt::format("column type '{}' is not one of I, R, T", c));
      }
    }
    record.kind = RecordKind::kQuery;
    record.types = std::string(words[1]);
    if (words.size() == 3) {
      // "nosort" only names the default already in the record, so it needs no assignment.
      if (words[2] == "rowsort") {
        record.sort = SortMode::kRowSort;
      } else if (words[2] != "nosort") {
        return Fail(index, fmt::format("sort mode '{}' is not rowsort or nosort", words[2]));
      }
    }
    return common::Status::OK();
  }

  // SQL lines up to a blank line, or up to "----" when `stop_at_dashes`.
  std::string ReadSql(bool stop_at_dashes) {
    // Lines go in untrimmed, so indentation stays in the SQL. The "----" line is left unread for
    // ParseQueryBody to step over.
    std::string sql;
    while (!AtBlank()) {
      std::string_view line = lines_[pos_];
      if (stop_at_dashes && Trim(line) == "----") break;
      if (!sql.empty()) sql += '\n';
      sql += line;
      ++pos_;
    }
    return sql;
  }

  common::Result<Record> ParseStatementBody(size_t header_index, Record& record) {
    record.sql = ReadSql(false);
    // ReadSql has moved pos_ past the header by now, so the error uses the saved index.
    if (record.sql.empty()) return Fail(header_index, "statement has no SQL");
    return record;
  }

  common::Result<Record> ParseQueryBody(size_t header_index, Record& record) {
    record.sql = ReadSql(true);
    if (record.sql.empty()) return Fail(header_index, "query has no SQL");
    if (AtBlank()) return record;  // no "----": the query must return no rows
    ++pos_;                        // "----"
    while (!AtBlank()) {
      std::string_view row = lines_[pos_];
      // The row is not trimmed, because its tabs are the cell separators: types "IT" demand
      // exactly one tab.
      size_t cells = CountCells(row);
      if (cells != record.types.size()) {
        // Reported at the row's own line, not the header's.
        return Fail(pos_, fmt::format("row has {} cells, the query declares {} columns", cells,
                                      record.types.size()));
      }
      record.expected_rows.emplace_back(row);
      ++pos_;
    }
    return record;
  }

  common::Status ParseConnection(const std::vector<std::string_view>& words, size_t index,
                                 Record& record) const {
    if (words.size() < 2) return Fail(index, "connection needs a name");
    record.kind = RecordKind::kConnection;
    record.connection.name = std::string(words[1]);
    for (size_t i = 2; i < words.size(); ++i) {
      // Cut at the first '=', so "password=a=b" gives "a=b". "password=" stores an empty string,
      // which is a set value and differs from leaving the key out. A repeated key overwrites the
      // earlier value.
      size_t eq = words[i].find('=');
      std::string_view key = words[i].substr(0, eq);
      std::string value(eq == std::string_view::npos ? "" : words[i].substr(eq + 1));
      if (eq == std::string_view::npos) {
        return Fail(index, fmt::format("'{}' is not key=value", words[i]));
      } else if (key == "user") {
        record.connection.user = value;
      } else if (key == "password") {
        record.connection.password = value;
      } else if (key == "database") {
        record.connection.database = value;
      } else {
        return Fail(index, fmt::format("unknown connection setting '{}'", key));
      }
    }
    return common::Status::OK();
  }

  std::vector<std::string_view> lines_;
  size_t pos_ = 0;
};

}  // namespace

common::Result<std::vector<Record>> ParseScript(std::string_view text) {
  return Parser(text).Parse();
}

}  // namespace brenvik::slt
