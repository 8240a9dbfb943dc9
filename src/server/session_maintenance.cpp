// The administration statements the session answers itself once the
// account's privileges allow them: the table-maintenance statements,
// and LOCK TABLES. A refusal names the privilege and the table and
// comes before any lookup, so it tells nothing about whether the table
// exists.
#include <fmt/format.h>

#include "introspection/catalog_lookup.h"
#include "introspection/maintenance.h"
#include "server/session.h"
#include "sql/executor/access/privileges.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"
#include "views/view_registry.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;
using common::Status;
using introspection::DefaultTableLookup;
using introspection::MaintenanceOp;
using introspection::TableRef;
using sql::executor::access::PrivilegeCheck;

common::Result<Answer> Session::HandleMaintenance(MaintenanceOp op, std::string_view statement) {
  // The tables checked are the tables the answer reports on.
  ASSIGN_OR_RETURN(std::vector<TableRef> tables,
                   introspection::ParseMaintenanceTables(op, statement, db_));
  std::vector<auth::Privilege> needs = {auth::kPrivilegeSelect};
  if (op != MaintenanceOp::kCheck && op != MaintenanceOp::kChecksum) {
    needs.push_back(auth::kPrivilegeInsert);
  }
  std::vector<PrivilegeCheck> checks;
  for (const TableRef& t : tables) {
    for (auth::Privilege p : needs) checks.push_back({p, t.db, t.table});
  }
  RETURN_IF_ERROR(sql::executor::access::CheckPrivileges(account_.user, account_.host, checks));
  // OPTIMIZE ends the session's transaction first, as MySQL's does: the
  // rewrite waits until no transaction holds rows of the table, which this
  // one's would never stop doing.
  if (op == MaintenanceOp::kOptimize && exec_->InTransaction()) {
    RETURN_IF_ERROR(exec_->CommitTransaction());
  }
  ASSIGN_OR_RETURN(protocol::ResultSet rows,
                   introspection::AnswerMaintenance(op, statement, db_, DefaultTableLookup()));
  return Answer(std::move(rows));
}

common::Result<Answer> Session::HandleLockTables(std::string_view statement) {
  auto tree = sql::parser::ParseSQL(statement);
  if (!tree.has_value()) return Error(ParseFailure(tree.error()));
  const auto* lock = (*tree)->As<sql::parser::LockTablesStatement>();
  if (lock == nullptr) return Error(ErrorKind::kParse, "Parse error: expected LOCK TABLES");
  RETURN_IF_ERROR(sql::executor::access::CheckPrivileges(
      account_.user, account_.host, sql::executor::access::RequiredPrivileges(**tree, db_)));
  // No lock is kept (every statement locks what it touches), but a table
  // that is not there is reported as MySQL reports it.
  for (const auto& one : lock->table_locks) {
    auto [db, table] = sql::executor::access::SplitQualifiedName(one.table_name, db_);
    if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
    ASSIGN_OR_RETURN(bool exists, DefaultTableLookup().TableExists(db, table));
    if (!exists && views::DefaultViewRegistry().Get(db, table) == nullptr) {
      return Error(ErrorKind::kUnknownTable, fmt::format("Table '{}.{}' doesn't exist", db, table));
    }
  }
  return OkAnswer{};
}

}  // namespace brenvik::server
