// CREATE: the dispatch on the object word, CREATE DATABASE, CREATE TABLE,
// CREATE INDEX and the view definition shared by CREATE VIEW and ALTER VIEW.

#include <fmt/format.h>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {

// Builds the nodes for CREATE statements. ParseCreate gathers OR REPLACE and the object options
// into one value, and ParseCreateObject checks them before it passes the cursor, still on the
// object word, to the method for that object. The database, table and index methods are not given
// the options, so the dispatch is the place where unsuitable ones must be refused. The view method
// is a template that stores them in the node and also serves ALTER.
Result<StatementPtr> Parser::ParseCreate() {
  Next();  // CREATE
  ObjectOptions opts;
  if (CurKw("OR")) {
    Next();
    if (!CurKw("REPLACE")) return FailExpected("expected REPLACE after OR");
    Next();
    opts.or_replace = true;
  }
  RETURN_IF_ERROR(ParseObjectOptions(opts));
  if (CurWord("TEMPORARY")) {
    if (!IsKw(1, "TABLE")) return Fail("expected TABLE after TEMPORARY");
    return UnsupportedForm("CREATE TEMPORARY TABLE");
  }
  return ParseCreateObject(opts);
}

// Refuses unknown words first, then unsuitable options, and only then dispatches, so an unknown
// word is reported as such even after OR REPLACE.
Result<StatementPtr> Parser::ParseCreateObject(const ObjectOptions& opts) {
  std::string word = Got();
  bool routine_like = CurKw("VIEW") || CurKw("TRIGGER") || CurKw("PROCEDURE") ||
                      CurKw("FUNCTION") || CurKw("EVENT");
  bool known = routine_like || CurKw("DATABASE") || CurKw("SCHEMA") || CurKw("TABLE") ||
               CurKw("INDEX") || CurKw("UNIQUE") || CurKw("FULLTEXT") || CurKw("SPATIAL") ||
               CurKw("TABLESPACE") || CurKw("SERVER") || CurKw("USER");
  if (!known) {
    return Fail(fmt::format(
        "expected DATABASE, TABLE, INDEX, VIEW, TRIGGER, PROCEDURE, FUNCTION, EVENT, TABLESPACE, "
        "SERVER or USER after CREATE, got {}",
        word));
  }
  if (opts.or_replace && !routine_like) return UnsupportedForm("CREATE OR REPLACE " + word);
  // A view is exempt because ParseViewDefinition takes the options and stores them in its node.
  if (!CurKw("VIEW")) RETURN_IF_ERROR(CheckNoObjectOptions(opts, word, routine_like));
  if (CurKw("VIEW")) return ParseViewDefinition<CreateViewStatement>(opts);
  if (CurKw("TRIGGER")) return ParseCreateTrigger(opts);
  if (CurKw("PROCEDURE")) return ParseCreateRoutine<CreateProcedureStatement>(opts);
  if (CurKw("FUNCTION")) return ParseCreateRoutine<CreateFunctionStatement>(opts);
  if (CurKw("EVENT")) return ParseCreateEvent(opts);
  if (CurKw("DATABASE") || CurKw("SCHEMA")) return ParseCreateDatabase();
  if (CurKw("TABLE")) return ParseCreateTable();
  if (CurKw("TABLESPACE")) return ParseTablespace(true);
  if (CurKw("SERVER")) return ParseAlterServerLike(true);
  if (CurKw("USER")) return ParseCreateUser();
  // INDEX, UNIQUE, FULLTEXT and SPATIAL are the known words left here. A word added to the list
  // above needs its own dispatch test, or it would be parsed as an index.
  return ParseCreateIndex();
}

Result<StatementPtr> Parser::ParseCreateDatabase() {
  Next();  // DATABASE or SCHEMA
  auto node = std::make_unique<CreateDatabaseStatement>();
  if (CurKw("IF")) {
    Next();
    if (!CurKw("NOT") || !IsKw(1, "EXISTS")) return FailExpected("expected NOT EXISTS after IF");
    Skip(2);
    node->if_not_exists = true;
  }
  ASSIGN_OR_RETURN(node->name, ParseNamePart(fmt::format("expected database name, got {}", Got())));
  // Character set and collation options are read and not kept: a database
  // has no settings of its own here.
  for (;;) {
    if (CurKw("DEFAULT")) Next();
    if (CurKw("CHARACTER") && IsKw(1, "SET")) {
      Skip(2);
    } else if (CurKw("CHARSET") || CurKw("COLLATE")) {
      Next();
    } else {
      break;
    }
    SkipEquals();
    // The value is still parsed although it is dropped, so a malformed one fails the statement.
    ASSIGN_OR_RETURN(std::string ignored, ParseCharsetName());
  }
  return StatementPtr(std::move(node));
}

// LIKE and SELECT forms can open with the same parenthesis as the column list, so one token of
// lookahead tells them apart. SELECT is tested again after the table options, as in CREATE TABLE t
// (a INT) SELECT 1.
Result<StatementPtr> Parser::ParseCreateTable() {
  Next();  // TABLE
  auto node = std::make_unique<CreateTableStatement>();
  if (CurKw("IF")) {
    Next();
    if (!CurKw("NOT") || !IsKw(1, "EXISTS")) return FailExpected("expected NOT EXISTS after IF");
    Skip(2);
    node->if_not_exists = true;
  }
  ASSIGN_OR_RETURN(node->table, ParseTableName(fmt::format("expected table name, got {}", Got())));
  if (node->table->parts.back().empty()) return Fail("expected table name, got ");
  // A dot still current here means the name has more parts than ParseTableName took, so the
  // message points at the dot and not at a missing parenthesis.
  if (CurIs(TokenType::kDot)) {
    return Fail(fmt::format("unexpected '.' after {}", Clip(node->table->name)));
  }
  if (CurKw("LIKE") || (CurIs(TokenType::kLeftParen) && IsKw(1, "LIKE"))) {
    return UnsupportedForm("CREATE TABLE ... LIKE");
  }
  if (CurKw("AS") || CurKw("SELECT") || CurKw("WITH") ||
      (CurIs(TokenType::kLeftParen) && (IsKw(1, "SELECT") || IsKw(1, "WITH")))) {
    return UnsupportedForm("CREATE TABLE ... AS SELECT");
  }
  if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( after table name");
  RETURN_IF_ERROR(ParseTableElements(*node));
  RETURN_IF_ERROR(SkipTableOptions(*node));
  if (CurKw("AS") || CurKw("SELECT") || CurKw("WITH")) {
    return UnsupportedForm("CREATE TABLE ... AS SELECT");
  }
  return StatementPtr(std::move(node));
}

// A kind word can stand without INDEX: CREATE UNIQUE ix ON t (a) reads like CREATE UNIQUE INDEX ix
// ON t (a). Index options are looked for before ON and again after the key parts.
Result<StatementPtr> Parser::ParseCreateIndex() {
  auto node = std::make_unique<CreateIndexStatement>();
  if (CurKw("UNIQUE") || CurKw("FULLTEXT") || CurKw("SPATIAL")) {
    node->unique = CurKw("UNIQUE");
    node->full_text = CurKw("FULLTEXT");
    node->spatial = CurKw("SPATIAL");
    Next();
    if (CurKw("INDEX") || CurKw("KEY")) Next();
  } else {
    Next();  // INDEX
  }
  ASSIGN_OR_RETURN(node->index_name,
                   ParseNamePart(fmt::format("expected index name, got {}", Got())));
  RETURN_IF_ERROR(ParseIndexOptions(false));
  if (CurKw("ON")) Next();
  ASSIGN_OR_RETURN(node->table_name,
                   ParseJoinedName(fmt::format("expected table name, got {}", Got())));
  if (!CurIs(TokenType::kLeftParen)) return FailExpected("expected ( before index columns");
  RETURN_IF_ERROR(ParseKeyParts(node->columns, node->key_parts));
  RETURN_IF_ERROR(ParseIndexOptions(true));
  return StatementPtr(std::move(node));
}

// OR REPLACE and IF NOT EXISTS are handled for CREATE alone. The if constexpr drops that block
// from the ALTER version, so its node type needs no or_replace field.
template <typename Node>
Result<StatementPtr> Parser::ParseViewDefinition(const ObjectOptions& opts) {
  Next();  // VIEW
  auto node = std::make_unique<Node>();
  if constexpr (std::is_same_v<Node, CreateViewStatement>) {
    node->or_replace = opts.or_replace;
    if (CurKw("IF")) {
      Next();
      if (!CurKw("NOT") || !IsKw(1, "EXISTS")) return FailExpected("expected NOT EXISTS after IF");
      return UnsupportedForm("CREATE VIEW IF NOT EXISTS");
    }
  }
  node->algorithm = opts.algorithm;
  node->definer = opts.definer;
  node->sql_security = opts.sql_security;
  ASSIGN_OR_RETURN(node->view_name,
                   ParseJoinedName(fmt::format("expected view name, got {}", Got())));
  if (CurIs(TokenType::kLeftParen)) {
    ASSIGN_OR_RETURN(node->columns, ParseParenNameList("expected column name in view column list"));
  }
  if (CurKw("AS")) Next();
  if (!CurKw("SELECT") && !CurKw("WITH")) {
    return FailExpected("expected SELECT after AS in view definition");
  }
  ASSIGN_OR_RETURN(node->select_stmt, ParseQuery(false));
  // The stored text is rendered from the parsed query and is not a slice of the source, so it need
  // not match what was typed.
  node->select_text = node->select_stmt->String();
  // A WITH that opens a query has been read by ParseQuery, so one found here must start the check
  // option.
  if (CurKw("WITH")) {
    Next();
    if (CurWord("CASCADED") || CurWord("LOCAL") || CurKw("LOCAL")) Next();
    if (!CurKw("CHECK") || !IsWord(1, "OPTION")) {
      return FailExpected("expected CHECK OPTION after WITH");
    }
    Skip(2);
    node->with_check_option = true;
  }
  return StatementPtr(std::move(node));
}

// The template body is in this file but ParseAlter uses the ALTER version from another one, so
// both versions are instantiated here for the linker to find.
template Result<StatementPtr> Parser::ParseViewDefinition<CreateViewStatement>(
    const ObjectOptions&);
template Result<StatementPtr> Parser::ParseViewDefinition<AlterViewStatement>(const ObjectOptions&);

}  // namespace brenvik::sql::parser
