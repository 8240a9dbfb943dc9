#pragma once

// The recursive-descent parser behind ParseSQL. Internal to this module.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "sql/parser/ast.h"
#include "sql/parser/lexer.h"
#include "sql/parser/token.h"

namespace brenvik::sql::parser {

using common::Result;
using common::Status;

// One parse of one statement. Reads the lexer's tokens through a window of
// the current token and four tokens of look-ahead. Owned by one ParseSQL
// call; not thread-safe.
class Parser {
 public:
  explicit Parser(std::string_view sql);
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses the statement and checks that only ";" follows it.
  Result<StatementPtr> ParseSQLStatement();

 private:
  friend class NestingGuard;

  // Token window.
  void Next();
  void Skip(int n) {
    for (int i = 0; i < n; ++i) Next();
  }
  const Token& Tok(int ahead) const { return window_[(head_ + ahead) % kWindow]; }
  const Token& cur() const { return Tok(0); }
  bool Is(int ahead, TokenType t) const { return Tok(ahead).type == t; }
  bool CurIs(TokenType t) const { return Is(0, t); }
  // A keyword token whose upper-case text is `word`.
  bool IsKw(int ahead, std::string_view word) const;
  bool CurKw(std::string_view word) const { return IsKw(0, word); }
  // A bare (not back-quoted) identifier spelled `word` in any letter case.
  bool IsWord(int ahead, std::string_view word) const;
  bool CurWord(std::string_view word) const { return IsWord(0, word); }
  // An identifier (back-quoted or not) or a non-reserved keyword.
  bool IsName(int ahead) const;
  // An identifier or any keyword: what may follow a "." in a qualified name.
  bool IsNameAfterDot(int ahead) const;

  // Errors. Each takes the current token into account: when it is a lexer
  // error token, the lexer's reason is reported instead.
  common::Unexpected Fail(std::string message) const;
  // Like Fail, but an unsupported operator at the current token is named
  // instead of `message`.
  common::Unexpected FailExpected(std::string message) const;
  common::Unexpected Unexpected() const;
  // The unsupported-operator error for the current token, or OK.
  Status UnsupportedOperatorAtCur() const;
  Status CheckHeight(uint32_t height) const;

  // Statements (parser.cpp).
  Result<StatementPtr> ParseStatement();
  Result<std::string> ParseName(std::string_view error);
  Result<StatementPtr> ParseTransaction();
  Result<StatementPtr> ParsePrepare();
  Result<StatementPtr> ParseExecute();
  Result<StatementPtr> ParseDeallocate();

  // SELECT (parser_select.cpp).
  Result<std::unique_ptr<SelectStatement>> ParseQuery(bool top_level);
  Status ParseWith(SelectStatement& stmt);
  Result<CTE> ParseCTE();
  Status ParseSelectCore(SelectStatement& stmt, bool allow_into);
  Status ParseSelectList(SelectStatement& stmt);
  Result<SelectExprPtr> ParseSelectItem();
  Status ParseOrderBy(SelectStatement& stmt);
  Status ParseLimit(SelectStatement& stmt);
  Result<ExprPtr> ParseLimitValue();
  Result<std::vector<ExprPtr>> ParseExprList();
  Result<std::string> ParseAlias(bool allow_bare);

  // FROM (parser_from.cpp).
  Result<TableExprPtr> ParseTableRefs();
  Result<TableExprPtr> ParseTableFactor();
  Result<std::unique_ptr<TableName>> ParseTableName(std::string_view error);
  Status SkipIndexHints();
  Result<std::vector<std::string>> ParseParenNameList(std::string_view error);

  // Expressions (parser_expr.cpp).
  Result<ExprPtr> ParseExpr();
  Result<ExprPtr> ParseOr();
  Result<ExprPtr> ParseAnd();
  Result<ExprPtr> ParseNot();
  Result<ExprPtr> ParseComparison();
  Result<ExprPtr> ParseInRest(ExprPtr left, bool negated);
  Result<ExprPtr> ParseIsRest(ExprPtr left);
  Result<ExprPtr> ParseAdditive();
  Result<ExprPtr> ParseMultiplicative();
  Result<ExprPtr> ParseUnary();
  Result<ExprPtr> ParsePrimary();
  Result<ExprPtr> ParseNameExpr();
  Result<ExprPtr> ParseCall(std::string name);
  // A value of an INSERT row or a SET/UPDATE assignment: DEFAULT or an
  // expression.
  Result<ExprPtr> ParseAssignedValue();

  // INSERT, REPLACE, UPDATE, DELETE, SET, USE (parser_dml.cpp).
  template <typename Node>
  Result<StatementPtr> ParseInsertLike(std::string_view verb);
  Status ParseInsertColumns(std::vector<std::string>& columns, std::string_view verb);
  Status ParseInsertRows(std::vector<ValueRow>& rows, std::string_view verb);
  Result<StatementPtr> ParseUpdate();
  Result<StatementPtr> ParseDelete();
  Result<StatementPtr> ParseSet();
  Result<SetAssignment> ParseSetAssignment();
  Status ParseSetTarget(SetAssignment& a);
  Result<std::string> ParseCharsetName();
  Result<StatementPtr> ParseUse();

  static constexpr int kWindow = 5;
  Lexer lexer_;
  std::array<Token, kWindow> window_;
  int head_ = 0;
  int nesting_ = 0;
  uint32_t params_ = 0;
};

// Counts one level of nesting for as long as it lives.
class NestingGuard {
 public:
  explicit NestingGuard(Parser& p) : p_(p) { ++p_.nesting_; }
  ~NestingGuard() { --p_.nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  // Fails when the level just entered is beyond the limit.
  Status status() const;

 private:
  Parser& p_;
};

}  // namespace brenvik::sql::parser
