#include "sql/executor/executor.h"

#include <algorithm>
#include <new>
#include <utility>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "common/logger.h"
#include "events/event_registry.h"
#include "routines/routine_registry.h"
#include "routines/trigger_registry.h"
#include "security/statement_filter.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/bound_text.h"
#include "sql/executor/catalog_access.h"
#include "sql/executor/query/select.h"
#include "sql/executor/query/view_source.h"
#include "sql/executor/routine_host.h"
#include "sql/executor/statements/handlers.h"
#include "sql/expr/compiled_expr.h"
#include "sql/parser/ast.h"
#include "sql/parser/parser.h"
#include "sql/parser/render.h"
#include "stored/variable_manager.h"
#include "types/decimal.h"
#include "views/view_registry.h"

namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace p = parser;

namespace {

expr::Value ParamToValue(const ParamValue& v) {
  switch (v.type) {
    case ParamValue::Type::kNull:
      return expr::Value::Null();
    case ParamValue::Type::kInt:
      return expr::Value::Int(v.int_value);
    case ParamValue::Type::kUInt:
      return expr::Value::Uint(v.uint_value);
    case ParamValue::Type::kDouble:
      return expr::Value::Float(v.double_value);
    case ParamValue::Type::kDecimal:
      // Exact, as the same number written in the statement would be.
      if (std::optional<types::Decimal> d = types::Decimal::Parse(v.text)) {
        return expr::Value::Decimal(*d);
      }
      return expr::Value::String(v.text);
    default:
      return expr::Value::String(v.text);
  }
}

// Kinds whose meaning this server does not implement: refused rather than
// answered as if they had run.
bool IsUnimplementedAdmin(p::StatementKind k) {
  using K = p::StatementKind;
  switch (k) {
    case K::kInstallPlugin: case K::kUninstallPlugin: case K::kCreateServer:
    case K::kAlterServer: case K::kDropServer: case K::kCreateTablespace:
    case K::kAlterTablespace: case K::kDropTablespace: case K::kAlterLogfileGroup:
    case K::kAlterInstance: case K::kStartSlave: case K::kStopSlave: case K::kChangeMaster:
    case K::kPurgeBinaryLogs: case K::kReset: case K::kBinlog: case K::kHandler:
    case K::kLoadData: case K::kCacheIndex: case K::kLoadIndexIntoCache:
      return true;
    default:
      return false;
  }
}

// Harmless kinds answered with empty counts.
bool IsHarmlessAdmin(p::StatementKind k) {
  using K = p::StatementKind;
  switch (k) {
    case K::kFlush: case K::kLockTables: case K::kUnlockTables: case K::kOptimizeTable:
    case K::kRepairTable: case K::kCheckTable: case K::kAnalyzeTable: case K::kChecksumTable:
    case K::kHelp: case K::kSet:
      return true;
    default:
      return false;
  }
}


// Statements that change definitions or accounts: they run outside the
// statement transactions that take a failed write back, and are logged
// once they have taken effect.
bool IsDefinition(p::StatementKind k) {
  using K = p::StatementKind;
  switch (k) {
    case K::kCreateDatabase: case K::kDropDatabase: case K::kCreateTable: case K::kDropTable:
    case K::kTruncateTable: case K::kCreateIndex: case K::kDropIndex: case K::kAlterTable:
    case K::kRenameTable: case K::kCreateUser: case K::kAlterUser: case K::kSetPassword:
    case K::kDropUser: case K::kRenameUser: case K::kGrant: case K::kRevoke:
    case K::kCreateProcedure: case K::kCreateFunction: case K::kDropProcedure:
    case K::kDropFunction: case K::kAlterProcedure: case K::kAlterFunction: case K::kAlterRoutine:
    case K::kCreateView: case K::kAlterView: case K::kDropViewStatementAST:
    case K::kCreateTrigger: case K::kDropTrigger: case K::kCreateEvent: case K::kAlterEvent:
    case K::kDropEvent:
      return true;
    default:
      return false;
  }
}

// The statement that takes back what `st` made when its log write failed
// after CheckLogRoom let it run (an I/O error of the append): the DROP of
// what a CREATE created (a CREATE DATABASE or TABLE ... IF NOT EXISTS that
// made nothing is known by StatementContext::found_existing), the RENAME
// back of a RENAME TABLE. Empty for
// a statement that cannot be taken back so (a CREATE that may have
// replaced or kept an earlier definition, a DROP, an ALTER): such a one
// stays made, and the server's log says so, unless it is taken back
// otherwise: an account statement from the copies of its accounts
// (AccountsChanged), an ALTER TABLE or DROP INDEX by its inverse actions
// (TableRestore), a statement on views, routines, triggers or events by
// making them again (StoredObjectRestore).
std::string UndoText(const p::Statement& st) {
  using K = p::StatementKind;
  std::string out;
  switch (st.kind()) {
    case K::kCreateDatabase: {
      const auto& s = *st.As<p::CreateDatabaseStatement>();
      out = "DROP DATABASE ";
      p::WriteIdentifier(out, s.name);
      break;
    }
    case K::kCreateTable: {
      const auto& s = *st.As<p::CreateTableStatement>();
      if (s.table == nullptr) break;
      out = "DROP TABLE ";
      p::WriteJoinedName(out, s.table->name);
      break;
    }
    case K::kCreateIndex: {
      const auto& s = *st.As<p::CreateIndexStatement>();
      out = "DROP INDEX ";
      p::WriteIdentifier(out, s.index_name);
      out += " ON ";
      p::WriteJoinedName(out, s.table_name);
      break;
    }
    case K::kCreateView: {
      const auto& s = *st.As<p::CreateViewStatement>();
      if (s.or_replace) break;
      out = "DROP VIEW ";
      p::WriteJoinedName(out, s.view_name);
      break;
    }
    case K::kCreateProcedure: {
      const auto& s = *st.As<p::CreateProcedureStatement>();
      if (s.or_replace || s.if_not_exists) break;
      out = "DROP PROCEDURE ";
      p::WriteRoutineName(out, s.name);
      break;
    }
    case K::kCreateFunction: {
      const auto& s = *st.As<p::CreateFunctionStatement>();
      if (s.or_replace || s.if_not_exists) break;
      out = "DROP FUNCTION ";
      p::WriteRoutineName(out, s.name);
      break;
    }
    case K::kCreateTrigger: {
      const auto& s = *st.As<p::CreateTriggerStatement>();
      if (s.or_replace) break;
      out = "DROP TRIGGER ";
      p::WriteJoinedName(out, s.name);
      break;
    }
    case K::kCreateEvent: {
      const auto& s = *st.As<p::CreateEventStatement>();
      if (s.or_replace || s.if_not_exists) break;
      out = "DROP EVENT ";
      p::WriteJoinedName(out, s.name);
      break;
    }
    case K::kRenameTable: {
      // The pairs in reverse order, each the other way round.
      const auto& s = *st.As<p::RenameTableStatement>();
      if (s.renames.empty()) break;
      out = "RENAME TABLE ";
      for (size_t i = s.renames.size(); i-- > 0;) {
        p::WriteJoinedName(out, s.renames[i].new_name);
        out += " TO ";
        p::WriteJoinedName(out, s.renames[i].old_name);
        if (i != 0) out += ", ";
      }
      break;
    }
    default:
      break;
  }
  return out;
}

std::string HostOr(const std::string& host) { return host.empty() ? "%" : host; }

// `db`.`name`, each quoted.
std::string Qualified(std::string_view db, std::string_view name) {
  std::string out;
  p::WriteIdentifier(out, db);
  out += ".";
  p::WriteIdentifier(out, name);
  return out;
}

// The CREATE VIEW that makes `v` again, with its definer, security, column
// list and check option.
std::string CreateStatementOf(const views::View& v) {
  std::string out = "CREATE ALGORITHM=" + v.algorithm + " " + routines::DefinerClause(v.Definer()) +
                    "SQL SECURITY " + v.security_type + " VIEW " + Qualified(v.database, v.name);
  if (!v.columns.empty()) {
    out += " (";
    for (size_t i = 0; i < v.columns.size(); ++i) {
      if (i != 0) out += ", ";
      p::WriteIdentifier(out, v.columns[i]);
    }
    out += ")";
  }
  out += " AS " + v.definition;
  if (v.check_option != "NONE") out += " WITH " + v.check_option + " CHECK OPTION";
  return out;
}

// Puts the views, routines, triggers and events `st` changes back as they
// are now, should `st` need taking back once it ran: for each, its DROP
// ... IF EXISTS, then the CREATE that makes it again when it exists now.
// Each is run in the object's database. Empty for other statements.
std::vector<Executor::UndoStep> StoredObjectRestore(const p::Statement& st,
                                                    const std::string& current_db) {
  std::vector<Executor::UndoStep> out;
  auto split = [&](std::string_view written) {
    return access::SplitQualifiedName(written, current_db);
  };
  auto view = [&](std::string_view written) {
    auto [db, name] = split(written);
    if (db.empty() || name.empty()) return;
    out.push_back({db, "DROP VIEW IF EXISTS " + Qualified(db, name)});
    if (auto v = views::DefaultViewRegistry().Get(db, name)) {
      out.push_back({db, CreateStatementOf(*v)});
    }
  };
  auto routine = [&](std::string_view written, routines::RoutineKind kind) {
    auto [db, name] = split(written);
    if (db.empty() || name.empty()) return;
    out.push_back({db, std::string(kind == routines::RoutineKind::kProcedure ? "DROP PROCEDURE"
                                                                             : "DROP FUNCTION") +
                           " IF EXISTS " + Qualified(db, name)});
    if (auto r = routines::DefaultRoutineRegistry().Get(db, name, kind)) {
      out.push_back({db, routines::CreateStatementOf(*r)});
    }
  };
  auto trigger = [&](std::string_view written) {
    auto [db, name] = split(written);
    if (db.empty() || name.empty()) return;
    out.push_back({db, "DROP TRIGGER IF EXISTS " + Qualified(db, name)});
    if (auto t = routines::DefaultTriggerRegistry().Get(db, name)) {
      out.push_back({db, routines::CreateStatementOf(*t)});
    }
  };
  auto event = [&](std::string_view written) {
    auto [db, name] = split(written);
    if (db.empty() || name.empty()) return;
    out.push_back({db, "DROP EVENT IF EXISTS " + Qualified(db, name)});
    if (auto e = events::DefaultEventRegistry().Get(db, name)) {
      out.push_back({db, events::CreateStatementOf(*e)});
    }
  };
  using K = p::StatementKind;
  using RK = routines::RoutineKind;
  switch (st.kind()) {
    case K::kCreateView:
      if (const auto& s = *st.As<p::CreateViewStatement>(); s.or_replace) view(s.view_name);
      break;
    case K::kAlterView: view(st.As<p::AlterViewStatement>()->view_name); break;
    case K::kDropViewStatementAST:
      for (const std::string& v : st.As<p::DropViewStatementAST>()->view_names) view(v);
      break;
    case K::kCreateProcedure: {
      const auto& s = *st.As<p::CreateProcedureStatement>();
      if (s.or_replace || s.if_not_exists) routine(s.name, RK::kProcedure);
      break;
    }
    case K::kCreateFunction: {
      const auto& s = *st.As<p::CreateFunctionStatement>();
      if (s.or_replace || s.if_not_exists) routine(s.name, RK::kFunction);
      break;
    }
    case K::kDropProcedure:
      routine(st.As<p::DropProcedureStatement>()->name, RK::kProcedure);
      break;
    case K::kDropFunction:
      routine(st.As<p::DropFunctionStatement>()->name, RK::kFunction);
      break;
    case K::kAlterProcedure:
      routine(st.As<p::AlterProcedureStatement>()->name, RK::kProcedure);
      break;
    case K::kAlterFunction:
      routine(st.As<p::AlterFunctionStatement>()->name, RK::kFunction);
      break;
    case K::kAlterRoutine: {
      const auto& s = *st.As<p::AlterRoutineStatement>();
      routine(s.name, s.is_function ? RK::kFunction : RK::kProcedure);
      break;
    }
    case K::kCreateTrigger:
      if (const auto& s = *st.As<p::CreateTriggerStatement>(); s.or_replace) trigger(s.name);
      break;
    case K::kDropTrigger: trigger(st.As<p::DropTriggerStatement>()->name); break;
    case K::kCreateEvent: {
      const auto& s = *st.As<p::CreateEventStatement>();
      if (s.or_replace || s.if_not_exists) event(s.name);
      break;
    }
    case K::kAlterEvent: {
      const auto& s = *st.As<p::AlterEventStatement>();
      event(s.name);
      if (!s.rename_to.empty()) event(s.rename_to);
      break;
    }
    case K::kDropEvent: event(st.As<p::DropEventStatement>()->name); break;
    default:
      break;
  }
  return out;
}

// The key parts of `def` as ADD INDEX writes them: `c`(n) DESC, ...
std::string IndexParts(const storage::memory::IndexDef& def) {
  std::string out = "(";
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (i != 0) out += ", ";
    p::WriteIdentifier(out, def.columns[i]);
    if (i < def.prefix_lengths.size() && def.prefix_lengths[i] != 0) {
      out += "(" + std::to_string(def.prefix_lengths[i]) + ")";
    }
    if (i < def.descending.size() && def.descending[i]) out += " DESC";
  }
  return out + ")";
}

// Puts a table an ALTER TABLE (or DROP INDEX) changes back as it is now,
// should the statement need taking back once it ran: one ALTER TABLE of
// the inverse actions in reverse order, when every action has one that
// loses nothing (ADD COLUMN, a named ADD INDEX, DROP INDEX, RENAME TO,
// RENAME COLUMN); empty otherwise.
std::vector<Executor::UndoStep> TableRestore(const p::Statement& st, const StatementContext& ctx) {
  std::string written;
  std::vector<const p::AlterTableAction*> actions;
  p::AlterTableAction drop_index;
  if (const auto* drop = st.As<p::DropIndexStatement>()) {
    written = drop->table_name;
    drop_index.action_type = p::AlterTableActionType::kDropIndex;
    drop_index.index_name = drop->index_name;
    actions.push_back(&drop_index);
  } else if (const auto* alter = st.As<p::AlterTableStatement>()) {
    written = alter->table_name;
    for (const p::AlterTableAction& a : alter->actions) actions.push_back(&a);
  } else {
    return {};
  }
  auto [db, name] = access::SplitQualifiedName(written, ctx.database);
  if (db.empty() || name.empty() || actions.empty()) return {};
  auto table = ctx.catalog->GetTable(db, name);
  if (!table.has_value()) return {};
  const std::vector<storage::memory::IndexDef> indexes = (*table)->GetIndexDefs();
  std::string final_name = Qualified(db, name);
  std::vector<std::string> inverse;
  // The columns renamed by the actions so far: an index dropped after a
  // rename comes back, in the reverse order, on the column's new name.
  std::vector<std::pair<std::string, std::string>> renamed;  // {was, is}
  auto current = [&](const std::string& column) {
    for (const auto& [was, is] : renamed) {
      if (common::EqualsIgnoreCase(was, column)) return is;
    }
    return column;
  };
  using A = p::AlterTableActionType;
  for (const p::AlterTableAction* a : actions) {
    std::string undo;
    switch (a->action_type) {
      case A::kAddColumn:
        if (a->column == nullptr) return {};
        undo = "DROP COLUMN ";
        p::WriteIdentifier(undo, a->column->name);
        break;
      case A::kAddIndex:
        if (a->index == nullptr || a->index->name.empty() || a->index->primary) return {};
        undo = "DROP INDEX ";
        p::WriteIdentifier(undo, a->index->name);
        break;
      case A::kDropIndex: {
        auto it = std::find_if(indexes.begin(), indexes.end(), [&](const auto& def) {
          return common::EqualsIgnoreCase(def.name, a->index_name);
        });
        if (it == indexes.end() || it->name == storage::memory::kPrimaryIndexName) return {};
        storage::memory::IndexDef def = *it;
        for (std::string& column : def.columns) column = current(column);
        undo = def.unique ? "ADD UNIQUE INDEX " : "ADD INDEX ";
        p::WriteIdentifier(undo, def.name);
        undo += " " + IndexParts(def);
        break;
      }
      case A::kRenameTable: {
        auto [new_db, new_name] = access::SplitQualifiedName(a->new_table_name, db);
        if (new_name.empty()) return {};
        undo = "RENAME TO " + final_name;
        final_name = Qualified(new_db, new_name);
        break;
      }
      case A::kRenameColumn: {
        bool known = false;
        for (auto& [was, is] : renamed) {
          if (common::EqualsIgnoreCase(is, a->column_name)) {
            is = a->new_column_name;
            known = true;
          }
        }
        if (!known) renamed.emplace_back(a->column_name, a->new_column_name);
        undo = "RENAME COLUMN ";
        p::WriteIdentifier(undo, a->new_column_name);
        undo += " TO ";
        p::WriteIdentifier(undo, a->column_name);
        break;
      }
      default:
        return {};
    }
    inverse.push_back(std::move(undo));
  }
  std::string text = "ALTER TABLE " + final_name + " ";
  for (size_t i = inverse.size(); i-- > 0;) {
    text += inverse[i];
    if (i != 0) text += ", ";
  }
  return {{db, std::move(text)}};
}

// The accounts an account statement may change, as filed (none for other
// statements); `user`@`host` is the session's login, whose own account SET
// PASSWORD without a name changes.
std::vector<auth::AccountName> AccountsChanged(const p::Statement& st, auth::AuthManager& registry,
                                               std::string_view user, std::string_view host) {
  std::vector<auth::AccountName> out;
  auto add_all = [&](const auto& users) {
    for (const auto& u : users) out.push_back({u.user, HostOr(u.host)});
  };
  using K = p::StatementKind;
  switch (st.kind()) {
    case K::kCreateUser: add_all(st.As<p::CreateUserStatement>()->users); break;
    case K::kAlterUser: add_all(st.As<p::AlterUserStatement>()->users); break;
    case K::kDropUser: add_all(st.As<p::DropUserStatement>()->users); break;
    case K::kGrant: add_all(st.As<p::GrantStatement>()->users); break;
    case K::kRevoke: add_all(st.As<p::RevokeStatement>()->users); break;
    case K::kRenameUser: {
      const auto& s = *st.As<p::RenameUserStatement>();
      out.push_back({s.old_user, HostOr(s.old_host)});
      out.push_back({s.new_user, HostOr(s.new_host)});
      break;
    }
    case K::kSetPassword: {
      const auto& s = *st.As<p::SetPasswordStatement>();
      if (!s.user.empty()) {
        out.push_back({s.user, HostOr(s.host)});
      } else if (auto own = registry.ResolveAccount(user, host)) {
        out.push_back(std::move(*own));
      }
      break;
    }
    default:
      break;
  }
  return out;
}

// The accounts an account statement names (0 for other statements): each
// may be logged with its stored password form and host filled in.
size_t AccountsNamed(const p::Statement& st) {
  using K = p::StatementKind;
  switch (st.kind()) {
    case K::kCreateUser: return st.As<p::CreateUserStatement>()->users.size();
    case K::kAlterUser: return st.As<p::AlterUserStatement>()->users.size();
    case K::kDropUser: return st.As<p::DropUserStatement>()->users.size();
    case K::kGrant: return st.As<p::GrantStatement>()->users.size();
    case K::kRevoke: return st.As<p::RevokeStatement>()->users.size();
    case K::kSetPassword: case K::kRenameUser: return 2;
    default: return 0;
  }
}

}  // namespace

bool Executor::MayGenerateIds(const p::Statement& statement, const StatementContext& ctx) const {
  const p::TableName* target = nullptr;
  if (const auto* insert = statement.As<p::InsertStatement>()) target = insert->table.get();
  if (const auto* replace = statement.As<p::ReplaceStatement>()) target = replace->table.get();
  if (target == nullptr) return false;
  const std::string db =
      target->Database().empty() ? ctx.database : std::string(target->Database());
  auto table = ctx.catalog->GetTable(db, target->Table());
  if (!table.has_value()) return true;
  const std::vector<storage::memory::Column> columns = (*table)->GetColumns();
  return std::any_of(columns.begin(), columns.end(),
                     [](const storage::memory::Column& c) { return c.auto_increment; });
}

Status Executor::CheckIdsLoggable(const StatementContext& ctx) const {
  if (binlog_ == nullptr || !binlog_->config().enabled || depth_ != unit_depth_ ||
      unit_inner_first_id_ == 0 || ctx.statement == nullptr ||
      !MayGenerateIds(*ctx.statement, ctx)) {
    return Status::OK();
  }
  return Status(ErrorKind::kNotSupportedYet,
                "This version doesn't yet support 'stored functions generating auto-increment "
                "values in a statement that inserts into a table with an auto-increment column "
                "while the binary log is on'");
}

Status Executor::CheckLogRoom(const p::Statement& statement, const StatementContext& ctx) const {
  // The unit as LogStatement will write it: the statement's text in its
  // database (a definition reads no user variable before it runs). The
  // text is the one the statement has before it runs; an account
  // statement's grows by its stored password forms and hosts.
  const binlog::LogEntry entry{ctx.database, BinlogText(ctx)};
  constexpr size_t kPerAccount = 160;
  return binlog_->CheckRoomFor(std::span<const binlog::LogEntry>(&entry, 1),
                               kPerAccount * AccountsNamed(statement));
}

Status Executor::UndoDefinition(const p::Statement& statement, StatementContext& ctx,
                                std::span<const UndoStep> restore) {
  // A CREATE ... IF NOT EXISTS that found its name taken made nothing.
  if (ctx.found_existing) return Status::OK();
  std::vector<UndoStep> steps(restore.begin(), restore.end());
  if (steps.empty()) {
    std::string text = UndoText(statement);
    if (text.empty()) return Status(ErrorKind::kInternal, "the statement cannot be taken back");
    steps.push_back({ctx.database, std::move(text)});
  }
  Status first;
  for (const UndoStep& step : steps) {
    common::Result<p::StatementPtr> undo = p::ParseSQL(step.text);
    if (!undo.has_value()) {
      if (first.ok()) first = undo.error().Wrap(step.text);
      continue;
    }
    // Run as part of the failed statement: not checked against the
    // account's rights (the statement made what it drops) and not logged.
    ++depth_;
    StatementContext undo_ctx = MakeContext({});
    undo_ctx.statement = undo->get();
    undo_ctx.database = step.database;
    undo_ctx.eval.database = step.database;
    common::Result<Result> done = Dispatch(**undo, undo_ctx);
    --depth_;
    if (!done.has_value() && first.ok()) first = done.error().Wrap(step.text);
  }
  return first;
}

Executor::Executor(std::shared_ptr<binlog::BinlogManager> binlog)
    : binlog_(std::move(binlog)),
      routine_calls_(std::make_unique<RoutineCalls>(*this)),
      owner_(std::this_thread::get_id()) {
  memory_.set_temp_files(&temp_files_);
}

void Executor::ClaimTask() {
  if (depth_ == 0) owner_ = std::this_thread::get_id();
}

Executor::~Executor() {
  storage::txn::MetadataLocks& locks = storage::txn::DefaultMetadataLocks();
  locks.Release(lock_owner_, storage::txn::LockDuration::kStatement);
  locks.Release(lock_owner_, storage::txn::LockDuration::kTransaction);
}

Status OutOfMemory() {
  return Status(ErrorKind::kOutOfMemory,
                "Out of memory; the statement needed more memory than the server could allocate");
}

namespace {

// The bound a reader's answer for statement_memory_limit (or
// statement_tmp_file_limit) names; `fallback` when it names none.
uint64_t MemoryLimitFrom(const common::Result<expr::Value>& v,
                         uint64_t fallback = kDefaultStatementMemoryLimit) {
  if (!v.has_value()) return fallback;
  if (v->type() == expr::ValueType::kInt && v->int_value() >= 0) {
    return static_cast<uint64_t>(v->int_value());
  }
  if (v->type() == expr::ValueType::kUint) return v->uint_value();
  return fallback;
}

}  // namespace

uint64_t Executor::StatementMemoryLimit() const {
  if (!system_variable_) return kDefaultStatementMemoryLimit;
  // Loaded before the read: a SET that lands during the read moves the
  // version past the one cached, so the next statement reads again.
  const uint64_t version = stored::DefaultVariableManager().version();
  if (memory_limit_version_ != version) {
    memory_limit_ = MemoryLimitFrom(system_variable_("statement_memory_limit", false));
    temp_file_limit_ = MemoryLimitFrom(system_variable_("statement_tmp_file_limit", false),
                                       spill::kDefaultTempFileLimit);
    memory_limit_version_ = version;
  }
  return memory_limit_;
}

uint64_t Executor::TempFileLimit() const {
  if (!system_variable_) return spill::kDefaultTempFileLimit;
  (void)StatementMemoryLimit();
  return temp_file_limit_;
}

Status Unsupported(std::string_view what) {
  return Status(ErrorKind::kUnsupported,
                "This version doesn't yet support '" + std::string(what) + "'");
}

StatementContext Executor::MakeContext(std::span<const ParamValue> params) const {
  StatementContext ctx;
  ctx.catalog = StatementCatalog().get();
  ctx.database = db_name_;
  ctx.user = user_;
  ctx.host = host_;
  ctx.session_tx = tx_.get();
  ctx.txn_manager = &storage::txn::DefaultTransactionManager();
  ctx.interrupt = interrupt_;
  ctx.memory = &memory_;
  ctx.client_charset = client_charset_;
  ctx.lock_owner = &lock_owner_;
  ctx.lock_duration = tx_ != nullptr ? storage::txn::LockDuration::kTransaction
                                     : storage::txn::LockDuration::kStatement;
  ctx.lock_deadline = std::chrono::steady_clock::now() + metadata_lock_timeout_;
  ctx.eval.database = db_name_;
  ctx.eval.user = user_;
  ctx.eval.host = host_;
  ctx.eval.account_host = account_host_;
  ctx.eval.last_insert_id = last_insert_id_;
  ctx.eval.last_insert_id_read = &last_insert_id_read_;
  // One time for a statement and everything it runs (its functions'
  // statements, its triggers): the time the log writes before it.
  ctx.eval.now = unit_depth_ != 0 && unit_time_.has_value()
                     ? *unit_time_
                     : fixed_time_.value_or(platform::WallClockNow());
  for (const ParamValue& v : params) ctx.eval.params.push_back(ParamToValue(v));
  ctx.eval.stored_functions = routine_calls_.get();
  ctx.eval.locals = frame_;
  if (schema_tables_) ctx.schema_tables = &schema_tables_;
  ctx.eval.system_variable = system_variable_;
  // Each read is recorded for the binary log, which writes the values the
  // statement read before it.
  ctx.eval.user_variable = [conn_id = conn_id_, reads = &variable_reads_](
                               std::string_view name) -> std::optional<expr::Value> {
    std::string key = "@";
    key += common::ToLowerAscii(name);
    auto stored = stored::DefaultVariableManager().GetSessionVariable(conn_id, key);
    std::optional<expr::Value> value;
    if (stored) value = expr::FromVariableValue(*stored);
    reads->Record(name, value);
    return value;
  };
  return ctx;
}

Status Executor::Screen(const p::Statement& statement) {
  // The filter judges what the statement does: it screens a rendering in
  // which names, like literals, are data it never matches (a table called
  // sp_log, a key on a column called sleep), and calls read as calls.
  std::string screened;
  {
    p::ScopedScreeningRender screening;
    screened = statement.String();
  }
  if (security::CheckForSQLInjection(screened)) {
    return Status(ErrorKind::kRefusedStatement, "SQL injection detected in query");
  }
  return Status::OK();
}

common::Result<std::string> Executor::CheckedText(const p::Statement& statement) {
  RETURN_IF_ERROR(Screen(statement));
  return statement.String();
}

Status Executor::CheckAccess(const p::Statement& statement) const {
  return access::CheckPrivileges(user_, host_, access::RequiredPrivileges(statement, db_name_));
}

// The privilege checks a prepared statement keeps (plan_cache.h).
struct CachedChecks {
  const p::Statement* statement = nullptr;
  std::string database;  // the current database they were made for
  std::vector<access::PrivilegeCheck> checks;
};

Status Executor::CheckAccess(const p::Statement& statement, PlanCache& cache) const {
  const CachedChecks* kept = cache.checks.get();
  if (kept == nullptr || kept->statement != &statement || kept->database != db_name_) {
    auto made = std::make_shared<CachedChecks>();
    made->statement = &statement;
    made->database = db_name_;
    made->checks = access::RequiredPrivileges(statement, db_name_);
    cache.checks = made;
    kept = made.get();
  }
  return access::CheckPrivileges(user_, host_, kept->checks);
}

common::Result<Result> Executor::Execute(const p::Statement& statement,
                                         std::span<const ParamValue> params) {
  // Only a statement that is logged needs its text (BinlogText renders it
  // then); a read pays for the screening rendering alone.
  RETURN_IF_ERROR(Screen(statement));
  return ExecuteChecked(statement, std::string_view(), params);
}

common::Result<Result> Executor::ExecuteChecked(const p::Statement& statement,
                                                std::string_view checked_text,
                                                std::span<const ParamValue> params) {
  RETURN_IF_ERROR(depth_ == 0 && plan_cache_ != nullptr ? CheckAccess(statement, *plan_cache_)
                                                        : CheckAccess(statement));
  ClaimTask();
  // Routines that call themselves end here rather than exhaust the stack.
  if (depth_ >= kMaxStatementDepth) return Error(NestedTooDeep());
  if (depth_ == 0) {
    memory_.Reset(StatementMemoryLimit());
    temp_files_.Reset(TempFileLimit());
  }
  // The row sink serves the outermost statement only.
  RowSink* row_sink = depth_ == 0 ? std::exchange(row_sink_, nullptr) : nullptr;
  PlanCache* plan_cache = depth_ == 0 ? std::exchange(plan_cache_, nullptr) : nullptr;
  StatementContext ctx = MakeContext(params);
  ctx.statement = &statement;
  ctx.plan_cache = plan_cache;
  if (depth_ == 0 && next_insert_id_.has_value() && !statement.Is<p::SetStatement>()) {
    // SET INSERT_ID serves the one statement after it: its own first
    // generated value, or, for one that generates none itself, that of the
    // first write its stored functions run that generates one.
    ctx.forced_insert_id = std::exchange(next_insert_id_, std::nullopt);
  }
  // The binary log records a statement run with bound values with those
  // values in place of its placeholders (BinlogText), so the log replays
  // what ran; only a statement that is logged pays for that text.
  ctx.statement_text = checked_text;
  ctx.params = params;
  // Reads see committed rows and the open transaction's own changes.
  // (A stored function's statement reads its statement's own changes.)
  storage::txn::ReadAs reader(tx_ != nullptr       ? tx_->id()
                              : unit_tx_ != nullptr ? unit_tx_->id()
                                                    : 0);
  ++depth_;
  const bool unit = unit_depth_ == 0 && !statement.Is<p::CallStatement>();
  if (unit) {
    unit_depth_ = depth_;
    unit_changed_ = false;
    variable_reads_.Clear();
    unit_time_ = ctx.eval.now;
    unit_open_tx_ = tx_.get();
    unit_undo_mark_ = tx_ != nullptr ? tx_->undo_log_size() : 0;
    unit_last_insert_id_ = ctx.eval.last_insert_id;
    last_insert_id_read_.store(false, std::memory_order_relaxed);
    unit_writes_.clear();
    unit_writes_ids_ = false;
    unit_records_writes_ = statement.Is<p::SelectStatement>() || statement.Is<p::DoStatement>();
    unit_write_depth_ = 0;
    unit_inner_first_id_ = 0;
    unit_forced_insert_id_.reset();
    if (ctx.forced_insert_id.has_value() && !MayGenerateIds(statement, ctx)) {
      unit_forced_insert_id_ = std::exchange(ctx.forced_insert_id, std::nullopt);
    }
  } else if (unit_depth_ != 0) {
    ctx.unit_forced_insert_id = &unit_forced_insert_id_;
  }
  // Statements that changed nothing (SELECT, the acknowledged maintenance
  // and lock statements) leave no entry to replay, unless a stored
  // function they called changed rows.
  const bool changes = !statement.Is<p::SelectStatement>() && !IsHarmlessAdmin(statement.kind());
  const bool recorded = !unit && unit_records_writes_ && unit_depth_ != 0 &&
                        unit_write_depth_ == 0 && changes && !statement.Is<p::CallStatement>();
  if (recorded) unit_write_depth_ = depth_;
  Status locked = LockDefinitionTargets(statement, ctx);
  // A definition cannot be taken back once made (most of them): one whose
  // log write is known to fail (the log refuses writes, or cannot grow by
  // the statement's events) is never made.
  if (locked.ok() && unit && tx_ == nullptr && binlog_ != nullptr && binlog_->config().enabled &&
      IsDefinition(statement.kind())) {
    if (Status room = CheckLogRoom(statement, ctx); !room.ok()) {
      locked = BinlogWriteError(*binlog_, room);
    }
  }
  // An account statement is taken back, should its log write fail, by
  // filing its accounts again as they were before it; a statement on
  // views, routines, triggers or events by making them again as they are
  // now.
  std::vector<auth::AuthManager::SavedAccount> saved_accounts;
  auth::AuthManager* accounts = nullptr;
  std::vector<UndoStep> restore;
  if (locked.ok() && unit && tx_ == nullptr && binlog_ != nullptr && binlog_->config().enabled &&
      IsDefinition(statement.kind())) {
    if (AccountsNamed(statement) != 0) {
      if (auto registry = auth::DefaultAuthManager(); registry.has_value()) {
        accounts = *registry;
        saved_accounts =
            accounts->SaveAccounts(AccountsChanged(statement, *accounts, user_, host_));
      }
    } else if (statement.Is<p::AlterTableStatement>() || statement.Is<p::DropIndexStatement>()) {
      restore = TableRestore(statement, ctx);
    } else {
      restore = StoredObjectRestore(statement, ctx.database);
    }
  }
  // A DROP TABLE, DROP DATABASE, TRUNCATE or ALTER TABLE without inverse
  // actions keeps what it destroys aside until the log has it: a failed
  // write puts it back.
  std::optional<storage::memory::AsideUnit> aside;
  if (locked.ok() && unit && tx_ == nullptr && binlog_ != nullptr && binlog_->config().enabled &&
      ctx.catalog != nullptr &&
      (statement.Is<p::DropTableStatement>() || statement.Is<p::DropDatabaseStatement>() ||
       statement.Is<p::TruncateTableStatement>() ||
       (statement.Is<p::AlterTableStatement>() && restore.empty()))) {
    aside.emplace(ctx.catalog->data_dir());
    aside->SetMarkSource([this, &ctx] {
      const binlog::BinlogManager::Position at = binlog_->position();
      return storage::memory::AsideMark{at.file, at.offset, ctx.database, BinlogText(ctx)};
    });
    ctx.aside = &*aside;
  }
  common::Result<Result> result = [&]() -> common::Result<Result> {
    if (!locked.ok()) return Error(std::move(locked));
    // A statement that cannot allocate ends; the session goes on. A write
    // catches it in RunWrite first, so its changes are undone.
    try {
      if (row_sink != nullptr && statement.Is<p::SelectStatement>()) {
        RETURN_IF_ERROR(query::ExecuteSelect(*statement.As<p::SelectStatement>(), ctx, *row_sink));
        return Result(StreamedRows{});
      }
      return Dispatch(statement, ctx);
    } catch (const std::bad_alloc&) {
      return Error(OutOfMemory());
    }
  }();
  if (recorded) {
    unit_write_depth_ = 0;
    if (result.has_value()) RecordFunctionWrite(ctx, *result);
  }
  if (!unit && unit_depth_ != 0 && unit_inner_first_id_ == 0 && result.has_value()) {
    if (const auto* exec = std::get_if<ExecResult>(&*result)) {
      unit_inner_first_id_ = exec->last_insert_id;
    }
  }
  if (unit && unit_tx_ != nullptr) {
    // A statement that wrote only through the stored functions it called:
    // their writes commit with it, logged by its text, or not at all.
    std::shared_ptr<storage::txn::Transaction> statement_tx = std::move(unit_tx_);
    unit_tx_.reset();
    result = FinishStatementTransaction(statement_tx, ctx, std::move(result));
  }
  if (unit && !result.has_value() && tx_ != nullptr && tx_.get() == unit_open_tx_ &&
      tx_->undo_log_size() > unit_undo_mark_) {
    // Inside a transaction a failed statement takes back what the
    // functions it called wrote, as it takes back its own rows.
    if (Status undo = UndoBackTo(unit_undo_mark_); !undo.ok()) {
      result = Error(result.error().Wrap("statement failed and its undo failed: " +
                                         undo.message()));
    }
  }
  --depth_;
  if (unit) {
    unit_depth_ = 0;
    unit_time_.reset();
    unit_records_writes_ = false;
    unit_forced_insert_id_.reset();
    if (!ctx.logged && ((result.has_value() && (changes || unit_changed_)) ||
                        (!result.has_value() && ctx.log_failure))) {
      // Not in the log means not done: what the statement made is taken
      // back where it can be (a CREATE by its DROP), and the client is told.
      Status st;
      if (aside.has_value() && !aside->empty()) {
        // Named before the append, so that a start after a crash can tell
        // whether the statement got in.
        const binlog::BinlogManager::Position at = binlog_->position();
        st = aside->Mark({at.file, at.offset, ctx.database, BinlogText(ctx)});
      }
      if (st.ok()) st = LogStatement(ctx);
      if (st.ok() && aside.has_value()) {
        aside->Finish();
      } else if (!st.ok() && aside.has_value()) {
        common::Log("Warning: statement not written to the binary log: {}", st.message());
        if (Status undo = aside->PutBack(); !undo.ok()) {
          common::Log("Warning: statement not taken back after its failed log write: {}",
                      undo.message());
        }
        result = Error(std::move(st));
      } else if (!st.ok()) {
        common::Log("Warning: statement not written to the binary log: {}", st.message());
        if (result.has_value() && accounts != nullptr) {
          if (Status undo = accounts->RestoreAccounts(saved_accounts); !undo.ok()) {
            common::Log("Warning: accounts not restored after the failed log write: {}",
                        undo.message());
          }
        } else if (result.has_value()) {
          if (Status undo = UndoDefinition(statement, ctx, restore); !undo.ok()) {
            common::Log("Warning: statement not taken back after its failed log write: {}",
                        undo.message());
          }
        }
        result = Error(std::move(st));
      }
    }
    if (aside.has_value()) {
      // Settled above when the statement reached the log (or failed to);
      // one that failed before it changed anything the log would hold
      // puts back what it set aside.
      if (result.has_value() || ctx.logged) {
        aside->Finish();
      } else if (Status undo = aside->PutBack(); !undo.ok()) {
        common::Log("Warning: failed statement not taken back: {}", undo.message());
      }
      ctx.aside = nullptr;
    }
    if (!unit_writes_.empty()) std::vector<binlog::LogEntry>().swap(unit_writes_);
    unit_writes_ids_ = false;
  } else if (unit_depth_ != 0 && result.has_value() && changes &&
             !statement.Is<p::CallStatement>()) {
    unit_changed_ = true;
  }
  if (depth_ == 0 && !result.has_value() && result.error().kind() == ErrorKind::kLockDeadlock) {
    // A deadlock victim is rolled back whole, also when it waited for a
    // table's metadata lock to read it: that frees what the others of the
    // circle wait for. (A write's own rollback, RunWrite, came first.)
    if (Status st = RollbackTransaction(); !st.ok()) {
      common::Log("Warning: deadlock victim: {}", st.message());
    }
  }
  // After the log: a statement changing the same tables next is logged
  // after this one.
  EndStatementLocks();
  if (!result.has_value()) return result;
  if (const auto* exec = std::get_if<ExecResult>(&*result);
      exec != nullptr && exec->last_insert_id != 0) {
    last_insert_id_ = exec->last_insert_id;
  }
  return result;
}

namespace {

// The tables (or views, or the database) a definition statement changes,
// each locked exclusively before it runs; empty for other statements.
std::vector<storage::txn::MetadataLockKey> DefinitionTargets(const p::Statement& st,
                                                             const std::string& current_db) {
  std::vector<storage::txn::MetadataLockKey> keys;
  auto add = [&](std::string_view written) {
    auto [db, name] = access::SplitQualifiedName(written, current_db);
    if (!db.empty() && !name.empty()) keys.push_back({std::move(db), std::move(name)});
  };
  using K = p::StatementKind;
  switch (st.kind()) {
    case K::kDropDatabase:
      keys.push_back({st.As<p::DropDatabaseStatement>()->name, ""});
      break;
    case K::kDropTable:
      for (const std::string& t : st.As<p::DropTableStatement>()->table_names) add(t);
      break;
    case K::kTruncateTable:
      add(st.As<p::TruncateTableStatement>()->table_name);
      break;
    case K::kAlterTable: {
      const auto& s = *st.As<p::AlterTableStatement>();
      add(s.table_name);
      for (const p::AlterTableAction& a : s.actions) {
        if (a.action_type == p::AlterTableActionType::kRenameTable && !a.new_table_name.empty()) {
          add(a.new_table_name);
        }
      }
      break;
    }
    case K::kRenameTable:
      for (const auto& pair : st.As<p::RenameTableStatement>()->renames) {
        add(pair.old_name);
        add(pair.new_name);
      }
      break;
    case K::kCreateIndex:
      add(st.As<p::CreateIndexStatement>()->table_name);
      break;
    case K::kDropIndex:
      add(st.As<p::DropIndexStatement>()->table_name);
      break;
    case K::kDropViewStatementAST:
      for (const std::string& v : st.As<p::DropViewStatementAST>()->view_names) add(v);
      break;
    default:
      break;
  }
  return keys;
}

}  // namespace

Status Executor::LockDefinitionTargets(const p::Statement& statement,
                                       const StatementContext& ctx) {
  std::vector<storage::txn::MetadataLockKey> keys = DefinitionTargets(statement, ctx.database);
  if (keys.empty()) return Status::OK();
  return storage::txn::DefaultMetadataLocks().LockExclusive(lock_owner_, keys, ctx.lock_deadline,
                                                            interrupt_);
}

void Executor::EndStatementLocks() {
  if (depth_ != 0) return;
  storage::txn::DefaultMetadataLocks().Release(lock_owner_, storage::txn::LockDuration::kStatement);
}

common::Result<Result> Executor::Dispatch(const p::Statement& st, StatementContext& ctx) {
  using K = p::StatementKind;
  switch (st.kind()) {
    case K::kSelect: {
      ASSIGN_OR_RETURN(ResultSet rows, query::ExecuteSelect(*st.As<p::SelectStatement>(), ctx));
      return Result(std::move(rows));
    }
    case K::kInsert: {
      const auto& s = *st.As<p::InsertStatement>();
      return RunWrite(ctx, [&] {
        return statements::ExecuteInsert(ctx, *s.table, s.columns, s.values, false, s.select.get());
      });
    }
    case K::kReplace: {
      const auto& s = *st.As<p::ReplaceStatement>();
      if (!s.on_duplicate_key_update.empty()) return Error(Unsupported("ON DUPLICATE KEY UPDATE"));
      return RunWrite(ctx, [&] {
        return statements::ExecuteInsert(ctx, *s.table, s.columns, s.values, true, s.select.get());
      });
    }
    case K::kUpdate:
      return RunWrite(ctx,
                      [&] { return statements::ExecuteUpdate(ctx, *st.As<p::UpdateStatement>()); });
    case K::kDelete:
      return RunWrite(ctx,
                      [&] { return statements::ExecuteDelete(ctx, *st.As<p::DeleteStatement>()); });
    case K::kCreateDatabase:
      return statements::ExecuteCreateDatabase(ctx, *st.As<p::CreateDatabaseStatement>());
    case K::kDropDatabase:
      return statements::ExecuteDropDatabase(ctx, *st.As<p::DropDatabaseStatement>());
    case K::kCreateTable:
      return statements::ExecuteCreateTable(ctx, *st.As<p::CreateTableStatement>());
    case K::kDropTable:
      return statements::ExecuteDropTable(ctx, *st.As<p::DropTableStatement>());
    case K::kTruncateTable:
      return statements::ExecuteTruncateTable(ctx, *st.As<p::TruncateTableStatement>());
    case K::kCreateIndex:
      return statements::ExecuteCreateIndex(ctx, *st.As<p::CreateIndexStatement>());
    case K::kDropIndex:
      return statements::ExecuteDropIndex(ctx, *st.As<p::DropIndexStatement>());
    case K::kAlterTable:
      return statements::ExecuteAlterTable(ctx, *st.As<p::AlterTableStatement>());
    case K::kRenameTable:
      return statements::ExecuteRenameTable(ctx, *st.As<p::RenameTableStatement>());
    case K::kBegin:
      RETURN_IF_ERROR(BeginTransaction());
      return Result(ExecResult{});
    case K::kCommit:
      RETURN_IF_ERROR(CommitTransaction());
      return Result(ExecResult{});
    case K::kRollback:
      RETURN_IF_ERROR(RollbackTransaction());
      return Result(ExecResult{});
    case K::kSavepoint:
      RETURN_IF_ERROR(Savepoint(st.As<p::SavepointStatement>()->name));
      return Result(ExecResult{});
    case K::kRollbackToSavepoint:
      RETURN_IF_ERROR(RollbackToSavepoint(st.As<p::RollbackToSavepointStatement>()->name));
      return Result(ExecResult{});
    case K::kReleaseSavepoint:
      RETURN_IF_ERROR(ReleaseSavepoint(st.As<p::ReleaseSavepointStatement>()->name));
      return Result(ExecResult{});
    case K::kCreateUser:
      return statements::ExecuteCreateUser(ctx, *st.As<p::CreateUserStatement>());
    case K::kAlterUser:
      return statements::ExecuteAlterUser(ctx, *st.As<p::AlterUserStatement>());
    case K::kSetPassword:
      return statements::ExecuteSetPassword(ctx, *st.As<p::SetPasswordStatement>());
    case K::kDropUser:
      return statements::ExecuteDropUser(ctx, *st.As<p::DropUserStatement>());
    case K::kRenameUser:
      return statements::ExecuteRenameUser(ctx, *st.As<p::RenameUserStatement>());
    case K::kGrant:
      return statements::ExecuteGrant(ctx, *st.As<p::GrantStatement>());
    case K::kRevoke:
      return statements::ExecuteRevoke(ctx, *st.As<p::RevokeStatement>());
    case K::kSet:
      if (statements::AssignsPassword(*st.As<p::SetStatement>())) {
        // The session sends such a list here; answering OK would change
        // nothing.
        return Error(Unsupported("SET PASSWORD together with other assignments"));
      }
      return Result(ExecResult{});
    case K::kCreateProcedure:
    case K::kCreateFunction:
      return CreateRoutine(st, ctx);
    case K::kDropProcedure:
    case K::kDropFunction:
      return DropRoutine(st, ctx);
    case K::kAlterProcedure:
    case K::kAlterFunction:
    case K::kAlterRoutine:
      return AlterRoutine(st, ctx);
    case K::kCall:
      return Call(*st.As<p::CallStatement>(), ctx);
    case K::kCreateView:
      return statements::ExecuteCreateView(ctx, *st.As<p::CreateViewStatement>());
    case K::kAlterView:
      return statements::ExecuteAlterView(ctx, *st.As<p::AlterViewStatement>());
    case K::kDropViewStatementAST:
      return statements::ExecuteDropView(ctx, *st.As<p::DropViewStatementAST>());
    case K::kCreateTrigger:
      return statements::ExecuteCreateTrigger(ctx, *st.As<p::CreateTriggerStatement>());
    case K::kDropTrigger:
      return statements::ExecuteDropTrigger(ctx, *st.As<p::DropTriggerStatement>());
    case K::kCreateEvent:
      return statements::ExecuteCreateEvent(ctx, *st.As<p::CreateEventStatement>());
    case K::kAlterEvent:
      return statements::ExecuteAlterEvent(ctx, *st.As<p::AlterEventStatement>());
    case K::kDropEvent:
      return statements::ExecuteDropEvent(ctx, *st.As<p::DropEventStatement>());
    case K::kDo:
      // DO evaluates its expressions for their effects and errors and
      // returns no rows.
      for (const auto& e : st.As<p::DoStatement>()->exprs) {
        if (auto value = expr::EvalExpression(*e, ctx.eval); !value.has_value()) {
          return Error(std::move(value).error());
        }
      }
      return Result(ExecResult{});
    case K::kShow:
      // The session answers SHOW itself; one that reaches the executor (a
      // prepared SHOW) would otherwise get a made-up row.
      return Error(Unsupported("SHOW in a prepared statement"));
    default:
      break;
  }
  if (IsHarmlessAdmin(st.kind())) return Result(ExecResult{});
  if (IsUnimplementedAdmin(st.kind())) {
    return Error(Unsupported(p::StatementKindName(st.kind())));
  }
  return Error(Unsupported(p::StatementKindName(st.kind())));
}

common::Result<std::vector<Column>> Executor::DescribeColumns(const p::Statement& statement) {
  // A statement over tables the account may not use is refused at its
  // prepare; the columns of a table would say what it holds.
  RETURN_IF_ERROR(CheckAccess(statement));
  const auto* select = statement.As<p::SelectStatement>();
  if (select == nullptr) return std::vector<Column>{};  // no rows: nothing to describe
  ClaimTask();
  StatementContext ctx = MakeContext({});
  auto columns = query::DescribeSelectColumns(*select, ctx);
  EndStatementLocks();
  return columns;
}

common::Result<query::QueryRows> Executor::RunQueryWith(
    const p::SelectStatement& select,
    const std::function<operators::SourceResolver(operators::SourceResolver stored)>& resolve,
    std::span<const ParamValue> params) {
  RETURN_IF_ERROR(CheckAccess(select));
  StatementContext ctx = MakeContext(params);
  common::Result<query::QueryRows> rows =
      query::RunQuery(select, ctx, resolve(query::QueryResolver(ctx)));
  EndStatementLocks();
  // The rows outlive the statement: what they counted is given back now,
  // not against a later statement's bound.
  if (rows.has_value()) rows->hold.reset();
  return rows;
}

common::Result<std::vector<storage::memory::Column>> Executor::DescribeView(
    const views::View& view) {
  StatementContext ctx = MakeContext({});
  auto columns = query::DescribeView(view, ctx);
  EndStatementLocks();
  return columns;
}

common::Result<stored::VariableValue> Executor::EvaluateSetValue(const p::Expr& expr) {
  RETURN_IF_ERROR(
      access::CheckPrivileges(user_, host_, access::ExpressionPrivileges(expr, db_name_)));
  ClaimTask();
  StatementContext ctx = MakeContext({});
  auto value = query::EvaluateSetValue(expr, ctx);
  EndStatementLocks();
  return value;
}

}  // namespace brenvik::sql::executor
