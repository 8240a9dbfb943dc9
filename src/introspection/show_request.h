#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "introspection/answer_common.h"
#include "introspection/sql_tokens.h"
#include "sql/parser/ast.h"

// A SHOW (or DESCRIBE) statement taken apart for the introspection answers:
// its key words, the names it gives and its LIKE and WHERE filters.
namespace brenvik::introspection {

// A possibly qualified object name: [db.]name.
struct ObjectName {
  std::string db;  // empty when not written
  std::string name;
};

class ShowRequest {
 public:
  // Reads `statement` (SHOW ..., DESC ... or DESCRIBE ...). Fails with
  // kParse for an unterminated literal, or the parser's error when a WHERE
  // clause does not parse.
  static common::Result<ShowRequest> Read(std::string_view statement);

  // The upper-cased key words after SHOW, up to the first object name,
  // pattern or clause ("FULL TABLES", "CREATE TABLE", "GLOBAL STATUS");
  // "DESCRIBE" for DESC and DESCRIBE.
  const std::string& header() const { return header_; }
  bool full() const { return full_; }

  // The name after the first of `keywords` (upper case) that stands as a
  // word; nullopt when none is there.
  std::optional<ObjectName> NameAfter(std::initializer_list<std::string_view> keywords) const;
  // The name after the last of `keywords` past the header; used for
  // SHOW COLUMNS FROM t FROM db.
  std::optional<ObjectName> SecondNameAfter(std::initializer_list<std::string_view> keywords) const;
  // The name right after the header (SHOW CREATE TABLE x, DESCRIBE x).
  std::optional<ObjectName> NameAfterHeader() const;
  // Whether IF NOT EXISTS follows the header (SHOW CREATE DATABASE IF NOT
  // EXISTS db).
  bool HasIfNotExists() const;

  // The account of SHOW GRANTS FOR user[@host]; nullopt for none or
  // CURRENT_USER.
  std::optional<std::pair<std::string, std::string>> GrantsAccount() const;

  // The LIKE and WHERE filters; `where` borrows from this request.
  ShowFilter Filter(bool like_ignores_case = false) const;

 private:
  std::vector<SqlToken> tokens_;  // SHOW (or DESC) dropped
  size_t header_end_ = 0;         // index of the first token past the header
  std::string header_;
  bool full_ = false;
  std::optional<std::string> like_;
  sql::parser::StatementPtr parsed_;  // holds the WHERE expression
  const sql::parser::Expr* where_ = nullptr;

  std::optional<ObjectName> NameAt(size_t i) const;
};

}  // namespace brenvik::introspection
