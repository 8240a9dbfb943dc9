#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/privilege.h"
#include "common/status.h"
#include "sql/parser/ast_node.h"

namespace brenvik::sql::executor {

// One privilege check: `privilege` on `db`.`table` (table empty for a
// database-level check, both empty for a global one).
struct PrivilegeCheck {
  auth::Privilege privilege = 0;
  std::string db;
  std::string table;
  // The privilege's name in the refusal when its bit is shared ("RELOAD");
  // empty for the bit's own name.
  std::string_view shown_as = {};
};

// The checks a statement needs before it runs, for every object it reads
// or writes (qualified names split, quotes stripped; an unqualified table
// lies in `current_db`). Empty for statements that need none.
std::vector<PrivilegeCheck> RequiredPrivileges(const parser::Statement& statement,
                                               std::string_view current_db);

// Splits "db.t" (each part possibly quoted with `, ' or ") into database
// and table; an unqualified name lies in `current_db`.
std::pair<std::string, std::string> SplitQualifiedName(std::string_view name,
                                                       std::string_view current_db);

// OK when `user`@`host` holds every check; else kTableAccessDenied (1142)
// naming the privilege and the object, or kSpecificAccessDenied (1227) for
// a global privilege. An account not yet set holds nothing.
common::Status CheckPrivileges(std::string_view user, std::string_view host,
                               const std::vector<PrivilegeCheck>& checks);

}  // namespace brenvik::sql::executor
