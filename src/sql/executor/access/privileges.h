#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/auth_manager.h"
#include "auth/privilege.h"
#include "common/status.h"
#include "sql/parser/ast_node.h"

namespace brenvik::sql::parser {
class SelectStatement;
class Expr;
}  // namespace brenvik::sql::parser

namespace brenvik::sql::executor::access {

// One privilege check: `privilege` on `db`.`table` (table empty for a
// database-level check, both empty for a global one).
struct PrivilegeCheck {
  auth::Privilege privilege = 0;
  std::string db;
  std::string table;
  // The privilege's name in the refusal when its bit is shared ("RELOAD");
  // empty for the bit's own name.
  std::string_view shown_as = {};
  // Whether the statement changes nothing in the system database mysql
  // even when it names it, so that the check there is the ordinary one.
  bool changes_nothing = false;
};

// The checks a statement needs before it runs, for every object it reads
// or writes (qualified names split, quotes stripped; an unqualified table
// lies in `current_db`): the tables and views of its FROM, joins, derived
// tables, union arms, WITH entries and of the subqueries in any of its
// expressions. Names of WITH entries in scope and reads of
// information_schema (whose rows are limited to what the account may see)
// need no check. Empty for statements that need none.
std::vector<PrivilegeCheck> RequiredPrivileges(const parser::Statement& statement,
                                               std::string_view current_db);

// Whether `select` reads a table of information_schema anywhere (FROM,
// joins, derived tables, union arms, WITH entries, subqueries).
bool ReadsSchemaTables(const parser::SelectStatement& select, std::string_view current_db);

// The checks the subqueries of one expression need (a SET value).
std::vector<PrivilegeCheck> ExpressionPrivileges(const parser::Expr& expr,
                                                 std::string_view current_db);

// Splits "db.t" (each part possibly quoted with `, ' or ") into database
// and table; an unqualified name lies in `current_db`.
std::pair<std::string, std::string> SplitQualifiedName(std::string_view name,
                                                       std::string_view current_db);

// The host part of the account a login of `user` from `host` uses ("%"
// for most); `host` itself when no account matches.
std::string FiledHost(const auth::AuthManager& accounts, std::string_view user,
                      std::string_view host);

// OK when `user`@`host` may use the routine `db`.`name` for `right`
// (kPrivilegeExecute to run it, kPrivilegeAlterRoutine to change or drop
// it): it holds the right on the database or globally, or its account is
// the routine's `definer` ("user@host"; empty for a routine not there).
// Else kRoutineAccessDenied (1370) "execute command denied ..." or "alter
// routine command denied ...", naming the account as filed.
common::Status CheckRoutineRight(std::string_view user, std::string_view host,
                                 auth::Privilege right, std::string_view db,
                                 std::string_view name, std::string_view definer);

// OK when `user`@`host` holds every check; else kTableAccessDenied (1142)
// naming the privilege and the table, kDbAccessDenied (1044) for a
// database-level check, or kSpecificAccessDenied (1227) for a global
// privilege. An account not yet set holds nothing. Any check other
// than SELECT in information_schema fails for every account with
// kDbAccessDenied (1044) "Access denied for user '<u>'@'<h>' to database
// 'information_schema'": it is read-only. So does any check but SELECT,
// SHOW VIEW and LOCK TABLES in the system database mysql, where nothing is
// created or changed (the next start would not load it).
common::Status CheckPrivileges(std::string_view user, std::string_view host,
                               const std::vector<PrivilegeCheck>& checks);

}  // namespace brenvik::sql::executor::access
