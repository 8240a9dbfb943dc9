// DROP: the dispatch on the object word and the DROP grammars of tables,
// views, indexes, databases, routines, triggers, events, users, servers
// and tablespaces.

#include <fmt/format.h>

#include <cctype>

#include "sql/parser/keywords.h"
#include "sql/parser/parser_internal.h"

namespace brenvik::sql::parser {
namespace {

// Turns a DROP statement into the node for the kind of object named. ParseDrop reads DROP and an
// optional TEMPORARY, then branches on the next word: tables, views, databases and prepared
// statements are handled in place, while indexes, users and the remaining kinds go to helpers that
// start with the object word still current. ParseIfExists is shared by the kinds that allow the
// clause and must run before the name is read. Done is the common last step, giving up the
// concrete node type for StatementPtr.
template <typename Node>
Result<StatementPtr> Done(std::unique_ptr<Node> node) {
  return StatementPtr(std::move(node));
}

}  // namespace

// Returns false without moving the cursor when there is no IF. Once IF is seen, EXISTS must
// follow, so a lone IF is an error and not a false result.
Result<bool> Parser::ParseIfExists() {
  if (!CurKw("IF")) return false;
  Next();
  if (!CurKw("EXISTS")) return FailExpected("expected EXISTS after IF");
  Next();
  return true;
}

Result<StatementPtr> Parser::ParseDrop() {
  Next();  // DROP
  bool temporary = CurWord("TEMPORARY");
  if (temporary) Next();
  // Saved before the cursor moves, because later calls to Got() describe later tokens.
  // ParseDropOther also uses it to choose the node.
  std::string word = Got();
  if (CurKw("TABLE")) {
    Next();
    auto node = std::make_unique<DropTableStatement>();
    node->temporary = temporary;
    ASSIGN_OR_RETURN(node->if_exists, ParseIfExists());
    // Got() runs after IF EXISTS has been read, so the message shows the token found where the
    // name should be.
    ASSIGN_OR_RETURN(node->table_names,
                     ParseJoinedNameList(fmt::format("expected table name, got {}", Got())));
    if (CurWord("RESTRICT") || CurKw("CASCADE")) Next();  // no effect
    return Done(std::move(node));
  }
  // The TABLE branch has already returned, so DROP TEMPORARY VIEW v stops here.
  if (temporary) return Fail(fmt::format("expected TABLE after TEMPORARY, got {}", word));
  if (CurKw("PREPARE")) {
    // DROP PREPARE is another spelling of DEALLOCATE PREPARE.
    Next();
    auto node = std::make_unique<DeallocateStatement>();
    ASSIGN_OR_RETURN(node->name, ParseName("expected statement name after DROP PREPARE"));
    return Done(std::move(node));
  }
  if (CurKw("VIEW")) {
    Next();
    auto node = std::make_unique<DropViewStatementAST>();
    ASSIGN_OR_RETURN(node->if_exists, ParseIfExists());
    ASSIGN_OR_RETURN(node->view_names,
                     ParseJoinedNameList(fmt::format("expected view name, got {}", Got())));
    if (CurWord("RESTRICT") || CurKw("CASCADE")) Next();  // no effect
    return Done(std::move(node));
  }
  if (CurKw("INDEX")) return ParseDropIndex();
  if (CurKw("DATABASE") || CurKw("SCHEMA")) {
    Next();
    auto node = std::make_unique<DropDatabaseStatement>();
    ASSIGN_OR_RETURN(node->if_exists, ParseIfExists());
    ASSIGN_OR_RETURN(node->name,
                     ParseNamePart(fmt::format("expected database name, got {}", Got())));
    return Done(std::move(node));
  }
  if (CurKw("USER")) return ParseDropUser();
  if (CurKw("PROCEDURE") || CurKw("FUNCTION") || CurKw("TRIGGER") || CurKw("EVENT") ||
      CurKw("SERVER") || CurKw("TABLESPACE")) {
    return ParseDropOther(word);
  }
  return Fail(fmt::format(
      "expected TABLE, VIEW, INDEX, FUNCTION, PROCEDURE, TRIGGER, DATABASE after DROP, got {}",
      word));
}

// The word ON may be left out, but the table name is required. Index options are parsed and
// checked, yet nothing from them is stored in the node.
Result<StatementPtr> Parser::ParseDropIndex() {
  Next();  // INDEX
  auto node = std::make_unique<DropIndexStatement>();
  ASSIGN_OR_RETURN(node->index_name,
                   ParseNamePart(fmt::format("expected index name, got {}", Got())));
  if (CurKw("ON")) Next();
  ASSIGN_OR_RETURN(node->table_name,
                   ParseJoinedName(fmt::format("expected table name after ON, got {}", Got())));
  // ALGORITHM [=] a and LOCK [=] l change how, not what, is dropped.
  RETURN_IF_ERROR(ParseIndexOptions(true));
  return Done(std::move(node));
}

Result<StatementPtr> Parser::ParseDropUser() {
  Next();  // USER
  auto node = std::make_unique<DropUserStatement>();
  ASSIGN_OR_RETURN(node->if_exists, ParseIfExists());
  RETURN_IF_ERROR(ParseUserSpecs(node->users, PasswordUse::kNone));
  return Done(std::move(node));
}

// Expects what to be one of the six words tested in ParseDrop, in upper case. The last return has
// no test of its own, so a word matching none of the others would produce an event node.
Result<StatementPtr> Parser::ParseDropOther(std::string_view what) {
  bool tablespace = CurKw("TABLESPACE");
  Next();
  bool if_exists = false;
  // TABLESPACE has no IF EXISTS clause, so if_exists stays false and the name is read at once.
  if (!tablespace) {
    ASSIGN_OR_RETURN(if_exists, ParseIfExists());
  }
  std::string lower(what);
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Built before the name is parsed, while the token to report is still current. For SERVER the
  // text begins "expected server name, got".
  std::string error = fmt::format("expected {} name, got {}", lower, Got());
  if (what == "SERVER" || what == "TABLESPACE") {
    ASSIGN_OR_RETURN(std::string name, ParseNamePart(error));
    if (what == "SERVER") {
      auto node = std::make_unique<DropServerStatement>();
      node->name = std::move(name);
      node->if_exists = if_exists;
      return Done(std::move(node));
    }
    auto node = std::make_unique<DropTablespaceStatement>();
    node->name = std::move(name);
    // The engine clause is optional; without it the node's engine keeps its initial value.
    if (CurKw("ENGINE")) {
      Next();
      SkipEquals();
      ASSIGN_OR_RETURN(node->engine, ParseNamePart("expected engine name"));
    }
    return Done(std::move(node));
  }
  ASSIGN_OR_RETURN(std::string name, ParseJoinedName(error));
  // Fills the fields that the four routine-like nodes have in common. It moves name out, so it can
  // be used once per call, which holds because each use returns.
  auto fill = [&](auto node) {
    node->name = std::move(name);
    node->if_exists = if_exists;
    return Done(std::move(node));
  };
  if (what == "PROCEDURE") return fill(std::make_unique<DropProcedureStatement>());
  if (what == "FUNCTION") return fill(std::make_unique<DropFunctionStatement>());
  if (what == "TRIGGER") return fill(std::make_unique<DropTriggerStatement>());
  return fill(std::make_unique<DropEventStatement>());
}

}  // namespace brenvik::sql::parser
