#pragma once

// The recursive-descent parser behind ParseSQL. Internal to this module.

#include <array>
#include <initializer_list>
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

// A user account as written: 'u'@'h', `u`@`h`, u@h, 'u' (no host).
struct Account {
  std::string user;
  std::string host;  // empty when none was written
};

// The clauses that may stand between CREATE or ALTER and the object word.
struct ObjectOptions {
  bool or_replace = false;
  std::string algorithm;     // UNDEFINED, MERGE, TEMPTABLE
  std::string definer;       // normalised account text or CURRENT_USER
  std::string sql_security;  // DEFINER, INVOKER
};

// One table-level item of CREATE TABLE or ALTER TABLE ... ADD: an index or
// key, a foreign key, or a CHECK constraint (read and not kept).
struct TableItem {
  enum class Kind : uint8_t { kIndex, kForeignKey, kCheck } kind = Kind::kIndex;
  IndexDef index;
  ForeignKeyConstraint foreign_key;
};

// "unsupported statement form: <form>", for forms the tree cannot hold.
common::Unexpected UnsupportedForm(std::string_view form);
// ERR 1103 "Incorrect table name '<part>'": a name part holding a point.
common::Unexpected WrongTableName(std::string_view part);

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

  // After a parse: whether the text ended inside a compound body (an open
  // BEGIN, IF, CASE, LOOP, WHILE or REPEAT of a routine, trigger or event).
  bool body_open_at_end() const { return body_open_at_end_; }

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
  // A keyword whose text is `upper`, or a bare identifier spelled `upper` in
  // any letter case: a grammar word whether or not the keyword table holds
  // it.
  bool IsAnyWord(int ahead, std::string_view upper) const;
  bool CurAny(std::string_view upper) const { return IsAnyWord(0, upper); }
  // The current token's text for "got %s" in messages: a keyword
  // upper-cased, a name as written, a string's content, "" at the end; cut
  // to its first 64 bytes (whole UTF-8 characters).
  std::string Got() const { return Clip(cur().literal); }
  static std::string Clip(std::string_view text);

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

  // Names, accounts and shared pieces (parser_names.cpp).
  // A name: an identifier, back-quoted name or non-reserved keyword, not
  // empty. Fails with `error` otherwise.
  Result<std::string> ParseNamePart(std::string_view error);
  // "name" or "db.name", joined by "."; neither part may contain ".".
  Result<std::string> ParseJoinedName(std::string_view error);
  Result<std::vector<std::string>> ParseJoinedNameList(std::string_view error);
  Result<Account> ParseAccount();
  // The value after DEFINER =: an account (normalised as string literals)
  // or CURRENT_USER [()].
  Result<std::string> ParseDefinerValue();
  Result<std::string> ParseStringValue(std::string_view error);
  Result<uint64_t> ParseUnsigned(std::string_view error);
  // Steps over "=" when it is the current token.
  void SkipEquals();
  // Normalised text of the tokens from the current one up to ";", the end,
  // an unmatched ")" or, at parenthesis depth 0, one of `stop_keywords`:
  // keywords upper-cased, bare names as written, back-quoted names and
  // strings re-quoted, so that the text lexes back to the same tokens.
  Result<std::string> NormalisedText(std::initializer_list<std::string_view> stop_keywords = {});
  // Steps over a parenthesised group, the parentheses included.
  Status SkipParenthesised();
  Status ParseObjectOptions(ObjectOptions& opts);
  Status CheckNoObjectOptions(const ObjectOptions& opts, std::string_view object, bool definer_ok);

  // CREATE (parser_create.cpp).
  Result<StatementPtr> ParseCreate();
  Result<StatementPtr> ParseCreateObject(const ObjectOptions& opts);
  Result<StatementPtr> ParseCreateDatabase();
  Result<StatementPtr> ParseCreateTable();
  Result<StatementPtr> ParseCreateIndex();
  template <typename Node>
  Result<StatementPtr> ParseViewDefinition(const ObjectOptions& opts);

  // Columns, types and table-level items (parser_table.cpp).
  Status ParseTableElements(CreateTableStatement& stmt);
  // Reads the table options; AUTO_INCREMENT=n is kept in `stmt`.
  Status SkipTableOptions(CreateTableStatement& stmt);
  Result<ColumnDef> ParseColumnDef();
  Result<ColumnType> ParseColumnType();
  Status ParseTypeArguments(ColumnType& type);
  Status ParseColumnOptions(ColumnDef& col);
  Status SkipColumnOption(std::string_view column);
  Result<ExprPtr> ParseDefaultValue();
  bool AtTableItem() const;
  Result<TableItem> ParseTableItem();
  Status ParseIndexBody(IndexDef& index);
  // USING type, COMMENT 'text', VISIBLE, INVISIBLE, KEY_BLOCK_SIZE [=] n and,
  // for CREATE INDEX, ALGORITHM [=] a and LOCK [=] l: read and not kept, as
  // none changes what the index holds.
  Status ParseIndexOptions(bool change_options);
  Status ParseKeyParts(std::vector<std::string>& columns, std::vector<KeyPart>& parts);
  Status ParseForeignKeyBody(ForeignKeyConstraint& fk);
  Status ParseForeignKeyOptions(ForeignKeyConstraint& fk);
  Result<ForeignKeyAction> ParseForeignKeyAction();

  // ALTER (parser_alter.cpp).
  Result<StatementPtr> ParseAlter();
  Result<StatementPtr> ParseAlterTable();
  Status ParseAlterAction(AlterTableStatement& stmt);
  Status ParseAlterAdd(AlterTableStatement& stmt);
  Status ParseAlterDrop(AlterTableStatement& stmt);
  Status ParseAlterRename(AlterTableStatement& stmt);
  Status ParseAlterColumnDefault(AlterTableStatement& stmt);
  Status ParseColumnPosition(AlterTableAction& action);
  Result<StatementPtr> ParseAlterDatabase();
  Result<StatementPtr> ParseAlterServerLike(bool create);

  // DROP (parser_drop.cpp).
  Result<StatementPtr> ParseDrop();
  Result<bool> ParseIfExists();
  Result<StatementPtr> ParseDropIndex();
  Result<StatementPtr> ParseDropUser();
  Result<StatementPtr> ParseDropOther(std::string_view what);

  // Routines, triggers and CALL (parser_routine.cpp).
  template <typename Node>
  Result<StatementPtr> ParseCreateRoutine(const ObjectOptions& opts);
  Status ParseRoutineParams(std::vector<StoredProcParam>& params, bool modes);
  // Reads one routine characteristic; false when the current token starts
  // none (the body begins there).
  Result<bool> ParseCharacteristic(std::string& comment, bool* deterministic,
                                   std::string& sql_data_access, std::string& sql_security);
  // `charset_out`, when given, receives " CHARSET cs" and " COLLATE co"
  // for the clauses read.
  Status SkipTypeAttributes(std::string* charset_out = nullptr);
  Result<StatementPtr> ParseCreateTrigger(const ObjectOptions& opts);
  Result<StatementPtr> ParseAlterRoutine(bool function);
  Result<StatementPtr> ParseCallStatement();
  // The source slice of a routine, trigger or event body, from the current
  // token to the END that closes a compound statement, or to the ";" or end
  // of text after a single statement (not stepped over).
  Result<std::string> CaptureBody(std::string_view what);
  // Fails when a source slice ending at `end` would read differently at the
  // end of a text.
  Status CheckSliceEnd(size_t end) const;

  // Events (parser_event.cpp).
  Result<StatementPtr> ParseCreateEvent(const ObjectOptions& opts);
  Result<StatementPtr> ParseAlterEvent();
  Result<std::string> CaptureSchedule();
  // Reads ON COMPLETION, ENABLE/DISABLE or COMMENT; false for any other
  // token.
  Result<bool> ParseEventOption(std::string& on_completion, std::string& status,
                                std::string& comment);

  // Administrative statements (parser_admin.cpp, parser_admin_more.cpp).
  Result<StatementPtr> ParseAdminStatement(std::string_view kw);
  Result<StatementPtr> ParseShow();
  Result<StatementPtr> ParseDescribe(bool explain);
  Result<StatementPtr> ParseRename();
  Result<StatementPtr> ParseTruncate();
  template <typename Node>
  Result<StatementPtr> ParseTableMaintenance(std::string_view verb);
  Result<StatementPtr> ParseLockTables();
  Result<StatementPtr> ParseUnlockTables();
  Result<StatementPtr> ParseLoad();
  Result<StatementPtr> ParseLoadData();
  Status ParseLoadDataOptions(LoadDataStatement& node);
  Status ParseIndexCacheEntries(std::vector<TableIndex>& entries);
  Result<StatementPtr> ParseHandler();
  Result<StatementPtr> ParseCacheIndex();
  Result<StatementPtr> ParseKill();
  Result<StatementPtr> ParseFlush();
  Result<StatementPtr> ParseReset();
  Result<StatementPtr> ParsePurge();
  Result<StatementPtr> ParseChangeMaster();
  Result<StatementPtr> ParseSlave(bool start);
  Result<StatementPtr> ParsePlugin(bool install);
  Result<StatementPtr> ParseTablespace(bool create);
  Result<StatementPtr> ParseAlterInstance();
  Result<StatementPtr> ParseAlterLogfileGroup();

  // Accounts and privileges (parser_account.cpp).
  Result<StatementPtr> ParseCreateUser();
  Result<StatementPtr> ParseAlterUser();
  enum class PasswordUse : uint8_t { kNone, kOptional, kNonEmpty };
  Status ParseUserSpecs(std::vector<UserSpec>& users, PasswordUse passwords);
  Result<StatementPtr> ParseRenameUser();
  Result<StatementPtr> ParseSetPassword();
  template <typename Node>
  Result<StatementPtr> ParseGrantLike(bool grant);
  Result<PrivilegeType> ParsePrivilege();
  template <typename Node>
  Status ParsePrivilegeLevel(Node& node);
  Status ParseGrantees(std::vector<GrantUser>& users);

  // SELECT (parser_select.cpp).
  Result<std::unique_ptr<SelectStatement>> ParseQuery(bool top_level);
  Status ParseWith(SelectStatement& stmt);
  Result<CTE> ParseCTE();
  Status ParseSelectCore(SelectStatement& stmt, bool allow_into);
  Status ParseSelectList(SelectStatement& stmt);
  Result<SelectExprPtr> ParseSelectItem();
  Status ParseOrderBy(SelectStatement& stmt);
  Status ParseLimit(SelectStatement& stmt);
  // LIMIT's values, from the token after LIMIT.
  Result<std::unique_ptr<Limit>> ParseLimitValues();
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
  Result<ExprPtr> ParseGroupConcatTail(std::string name, std::vector<ExprPtr> args, bool distinct);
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
  bool body_open_at_end_ = false;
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
