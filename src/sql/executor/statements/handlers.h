#pragma once

#include "common/status.h"
#include "sql/executor/result.h"
#include "sql/executor/statement_context.h"
#include "sql/parser/ast.h"
#include "storage/memory/column.h"

// The statement handlers the dispatch calls, one file per family. Each
// takes the statement's context and its node and returns the result for
// the session or the error for its ERR packet; none writes to the client.
namespace brenvik::sql::executor::statements {

using HandlerResult = common::Result<Result>;

// kBadTable "Unknown table 'db.a,db.b'" (ERR 1051) for the names in `missing`.
common::Status UnknownTables(const std::vector<std::string>& missing);

// For a DROP TABLE or DROP VIEW that failed after dropping `dropped` (the
// names as written): makes the binary log record `verb` (with its trailing
// space) followed by those names, what the statement did. Nothing when
// none was dropped.
void LogPartialDrop(StatementContext& ctx, std::string_view verb,
                    const std::vector<std::string>& dropped);

// execute_ddl.cpp
HandlerResult ExecuteCreateDatabase(StatementContext& ctx, const parser::CreateDatabaseStatement& s);
HandlerResult ExecuteDropDatabase(StatementContext& ctx, const parser::DropDatabaseStatement& s);
HandlerResult ExecuteCreateTable(StatementContext& ctx, const parser::CreateTableStatement& s);
HandlerResult ExecuteDropTable(StatementContext& ctx, const parser::DropTableStatement& s);
HandlerResult ExecuteTruncateTable(StatementContext& ctx, const parser::TruncateTableStatement& s);
HandlerResult ExecuteCreateIndex(StatementContext& ctx, const parser::CreateIndexStatement& s);
HandlerResult ExecuteDropIndex(StatementContext& ctx, const parser::DropIndexStatement& s);
// The storage column of a column definition: DEFAULT set as
// SetColumnDefault does, ON UPDATE taken for the current time only (else
// kInvalidOnUpdate, 1294), fractional-second precision at most 6 (else
// kTooBigPrecision, 1426).
common::Result<storage::memory::Column> ToColumn(const StatementContext& ctx,
                                                 const parser::ColumnDef& def);
// Gives `c` the default `e`: the current time of each insert for
// CURRENT_TIMESTAMP / NOW() on a DATETIME or TIMESTAMP column, else the
// value of `e` (evaluated now) as the column stores it. A default the
// column could not store (a NULL for NOT NULL, any default of an
// AUTO_INCREMENT column, a value INSERT would refuse) fails with
// kInvalidDefault (1067) "Invalid default value for '%s'".
common::Status SetColumnDefault(const StatementContext& ctx, storage::memory::Column& c,
                                const parser::Expr& e);
// The name for a new index: its own, else its first column's, with "_2",
// "_3" ... added while `taken` has it.
std::string IndexNameFor(const parser::IndexDef& def,
                         const std::vector<storage::memory::IndexDef>& taken);
// The declared direction of each of `def`'s parts (true: DESC), parallel
// to its columns.
std::vector<bool> KeyDirections(const parser::IndexDef& def);
// The prefix length of each of `def`'s parts (0: the whole value), parallel
// to its columns, for a table of `columns`. A length equal to the column's
// declared one is the whole value. Fails with kWrongSubKey (1089) for a
// prefix of a column that is not a string or that is longer than the
// column's length, and with kUnsupported for a prefix in a PRIMARY KEY.
common::Result<std::vector<uint32_t>> KeyPrefixLengths(
    const parser::IndexDef& def, const std::vector<storage::memory::Column>& columns);

// execute_alter.cpp
HandlerResult ExecuteAlterTable(StatementContext& ctx, const parser::AlterTableStatement& s);
HandlerResult ExecuteRenameTable(StatementContext& ctx, const parser::RenameTableStatement& s);

// execute_insert.cpp: INSERT, and REPLACE when `replace` is set. With
// `select` the rows are the query's (read in full before the first write,
// so a query of the target table sees none of the new rows), checked as
// value rows are and written in one batch: all of them or none.
HandlerResult ExecuteInsert(StatementContext& ctx, const parser::TableName& table,
                            const std::vector<std::string>& columns,
                            const std::vector<parser::ValueRow>& values, bool replace,
                            const parser::SelectStatement* select = nullptr);

// execute_update_delete.cpp
HandlerResult ExecuteUpdate(StatementContext& ctx, const parser::UpdateStatement& s);
HandlerResult ExecuteDelete(StatementContext& ctx, const parser::DeleteStatement& s);

// execute_account.cpp: the account statements. Each sets ctx.binlog_text
// (stored password forms, never a clear password).
HandlerResult ExecuteCreateUser(StatementContext& ctx, const parser::CreateUserStatement& s);
HandlerResult ExecuteAlterUser(StatementContext& ctx, const parser::AlterUserStatement& s);
HandlerResult ExecuteSetPassword(StatementContext& ctx, const parser::SetPasswordStatement& s);
HandlerResult ExecuteDropUser(StatementContext& ctx, const parser::DropUserStatement& s);
HandlerResult ExecuteRenameUser(StatementContext& ctx, const parser::RenameUserStatement& s);
HandlerResult ExecuteGrant(StatementContext& ctx, const parser::GrantStatement& s);
HandlerResult ExecuteRevoke(StatementContext& ctx, const parser::RevokeStatement& s);
// True when a list of SET assignments assigns PASSWORD (SET @x = 1,
// PASSWORD = 'pw'), which this server does not run as a password change.
bool AssignsPassword(const parser::SetStatement& s);

// execute_trigger.cpp: triggers and events are stored and shown, never run.
HandlerResult ExecuteCreateTrigger(StatementContext& ctx, const parser::CreateTriggerStatement& s);
HandlerResult ExecuteDropTrigger(StatementContext& ctx, const parser::DropTriggerStatement& s);
HandlerResult ExecuteCreateEvent(StatementContext& ctx, const parser::CreateEventStatement& s);
HandlerResult ExecuteAlterEvent(StatementContext& ctx, const parser::AlterEventStatement& s);
HandlerResult ExecuteDropEvent(StatementContext& ctx, const parser::DropEventStatement& s);
// RENAME TABLE and ALTER TABLE ... RENAME, after the tables were renamed:
// each table's triggers go with it, their bookkeeping rows too. When a
// trigger cannot be moved, the triggers and tables moved are put back and
// the error returned.
common::Status MoveTriggers(StatementContext& ctx,
                            std::span<const metadata::Catalog::TableRenameRequest> renames);
// DROP TABLE, before the table goes: drops its triggers and their
// bookkeeping rows. Fails with kCantDeleteFile when a trigger's file stays.
common::Status DropTriggersOf(StatementContext& ctx, std::string_view db, std::string_view table);

// execute_view.cpp: CREATE [OR REPLACE] VIEW, ALTER VIEW and DROP VIEW.
// Defining a view needs CREATE VIEW (or CREATE) on its database and SELECT
// on everything it reads; its SELECT is checked against its tables first.
HandlerResult ExecuteCreateView(StatementContext& ctx, const parser::CreateViewStatement& s);
// The account a DEFINER clause names, as user and host ('user'@'host' as
// the parser writes it, or CURRENT_USER; an empty clause is the session's
// account). Naming another account needs SUPER (kTableAccessDenied
// otherwise): an object that runs with someone else's rights would hand
// those rights to whoever may create it.
common::Result<std::pair<std::string, std::string>> DefinerOf(const StatementContext& ctx,
                                                              std::string_view clause);
HandlerResult ExecuteAlterView(StatementContext& ctx, const parser::AlterViewStatement& s);
HandlerResult ExecuteDropView(StatementContext& ctx, const parser::DropViewStatementAST& s);

// The table a statement names: `qualified` split into database and table
// (an unqualified name in the current database). Fails with
// kNoDatabaseSelected, kUnknownDatabase or kUnknownTable, or kWrongObject
// "'db.v' is not BASE TABLE" for a view.
common::Result<std::shared_ptr<storage::memory::Table>> ResolveTable(
    const StatementContext& ctx, std::string_view qualified, std::string* db_out = nullptr,
    std::string* table_out = nullptr);

// ResolveTable for the table an INSERT, REPLACE, UPDATE or DELETE (`verb`)
// writes: a view there is kViewNotUpdatable "The target table v of the
// INSERT is not updatable" (views are read-only).
common::Result<std::shared_ptr<storage::memory::Table>> ResolveWriteTarget(
    const StatementContext& ctx, std::string_view qualified, std::string_view verb,
    std::string* db_out = nullptr, std::string* table_out = nullptr);

}  // namespace brenvik::sql::executor::statements
