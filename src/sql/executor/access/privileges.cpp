/*
 * Works out which privileges a parsed statement needs and tests them against the account that runs
 * it. RequiredPrivileges walks the statement's tree with a Collector, which splits names, follows
 * subqueries and gathers a list of checks. CheckPrivileges then takes that list, first refusing
 * changes to the two system databases, then asking the auth manager about each check in order.
 * Some statement kinds leave the list empty because their handlers decide; CheckRoutineRight is
 * the test for rights on a routine. The order of the list matters, since the first failing check
 * gives the client its error.
 */
#include "sql/executor/access/privileges.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "auth/default_auth_manager.h"
#include "common/ascii.h"
#include "sql/parser/ast.h"

namespace brenvik::sql::executor::access {
namespace {

using namespace parser;
using auth::Privilege;

constexpr std::string_view kInformationSchema = "information_schema";
constexpr std::string_view kMysqlSchema = "mysql";

// Matches a value holding exactly one privilege bit. A mask of two bits, or zero, equals no label
// and comes out as "USAGE". Two constants that share a bit could not both be cases here, so a
// check on a shared bit carries its name in shown_as instead.
std::string PrivilegeName(Privilege p) {
  switch (p) {
    case auth::kPrivilegeSelect: return "SELECT";
    case auth::kPrivilegeInsert: return "INSERT";
    case auth::kPrivilegeUpdate: return "UPDATE";
    case auth::kPrivilegeDelete: return "DELETE";
    case auth::kPrivilegeCreate: return "CREATE";
    case auth::kPrivilegeDrop: return "DROP";
    case auth::kPrivilegeIndex: return "INDEX";
    case auth::kPrivilegeAlter: return "ALTER";
    case auth::kPrivilegeGrant: return "GRANT OPTION";
    case auth::kPrivilegeSuper: return "SUPER";
    case auth::kPrivilegeFile: return "FILE";
    case auth::kPrivilegeShowView: return "SHOW VIEW";
    case auth::kPrivilegeCreateView: return "CREATE VIEW";
    case auth::kPrivilegeTrigger: return "TRIGGER";
    case auth::kPrivilegeExecute: return "EXECUTE";
    case auth::kPrivilegeEvent: return "EVENT";
    case auth::kPrivilegeReload: return "RELOAD";
    case auth::kPrivilegeShutdown: return "SHUTDOWN";
    case auth::kPrivilegeProcess: return "PROCESS";
    case auth::kPrivilegeCreateRoutine: return "CREATE ROUTINE";
    case auth::kPrivilegeAlterRoutine: return "ALTER ROUTINE";
    case auth::kPrivilegeCreateUser: return "CREATE USER";
    case auth::kPrivilegeLockTables: return "LOCK TABLES";
    default: return "USAGE";
  }
}

// Takes off every leading and trailing quote of the three kinds without pairing them, so `'"a"'`
// becomes a. Quotes inside the name stay. Text made only of quotes is used up by the first loop,
// and the empty test keeps the second from reading past it.
std::string StripQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '`' || s.front() == '\'' || s.front() == '"')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == '`' || s.back() == '\'' || s.back() == '"')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// Gathers checks while walking one statement, for one current database. Table names go through
// Push, which can leave a check out; Database, Current, Object and Global append directly. The
// walk is recursive: Select, From and Expr call one another, so a subquery at any depth they reach
// adds to the same list, with the WITH names of the enclosing selects still in scope.
class Collector {
 public:
  explicit Collector(std::string_view current_db) : current_db_(current_db) {}

  // How many reads of information_schema tables were left out.
  size_t schema_reads = 0;

  // For names still in one piece, such as "shop.items"; an unqualified "items" gets the current
  // database.
  void Table(Privilege p, std::string_view qualified) {
    auto [db, table] = SplitQualifiedName(qualified, current_db_);
    Push({p, std::move(db), std::move(table)});
  }
  // For parts that are already split and stripped. Joining them to go through Table would split a
  // name containing a point a second time.
  void TableIn(Privilege p, std::string db, std::string table) {
    Push({p, std::move(db), std::move(table)});
  }
  // The tree already holds database and table apart, so only quotes are stripped and a point
  // inside the table name can't be mistaken for a separator.
  void Table(Privilege p, const TableName& t) {
    if (!t.Database().empty()) {
      Push({p, StripQuotes(t.Database()), StripQuotes(t.Table())});
    } else {
      Push({p, std::string(current_db_), StripQuotes(t.Table())});
    }
  }
  // An empty table is what marks a check as database-level; CheckPrivileges picks its refusal by
  // it.
  void Database(Privilege p, std::string_view db) { checks.push_back({p, StripQuotes(db), ""}); }
  void Current(Privilege p) { checks.push_back({p, std::string(current_db_), ""}); }
  // A database-level check in the database that "db.x" (or "x") names.
  void Object(Privilege p, std::string_view qualified) {
    checks.push_back({p, SplitQualifiedName(qualified, current_db_).first, ""});
  }
  // `shown_as` is kept as a view inside the check, which outlives this collector, so pass a string
  // literal or other text that lives at least as long as the checks.
  void Global(Privilege p, std::string_view shown_as = {}) {
    checks.push_back({p, "", "", shown_as});
  }
  // Each of `needs` on every table named.
  void Tables(std::initializer_list<Privilege> needs, const std::vector<std::string>& names) {
    // Names are the outer loop, so ANALYZE TABLE a, b gives SELECT on a, INSERT on a, SELECT on b,
    // INSERT on b.
    for (const std::string& name : names) {
      for (Privilege p : needs) Table(p, name);
    }
  }

  // Every table `s` reads: its FROM (joins, derived tables), its union
  // arms, its WITH entries and the subqueries of every expression it
  // holds. A name of a WITH entry in scope reads no stored table; the
  // tables of information_schema are open to every account (their rows
  // are limited to what the account may see).
  void Select(const SelectStatement& s) {
    // Remembers how many WITH names the enclosing selects had, so that this select's own can be
    // dropped at the end. With "shop" current, WITH a AS (SELECT * FROM t) SELECT * FROM a JOIN b
    // checks SELECT on shop.t and shop.b: t is met before a is in scope, and a is then found in
    // ctes_ and skipped.
    const size_t scope = ctes_.size();
    for (const auto& cte : s.ctes) {
      // A recursive entry may read itself; a plain one sees only the
      // entries before it.
      if (s.recursive) ctes_.push_back(common::ToLowerAscii(cte.name));
      // Walked even when the main select never names the entry, so an unused WITH entry still
      // needs SELECT on its tables.
      if (cte.select) Select(*cte.select);
      if (!s.recursive) ctes_.push_back(common::ToLowerAscii(cte.name));
    }
    Core(s);
    // The arms run before the names are dropped, so they can read this select's WITH entries too.
    // An arm is a full Select and restores the scope to what it found.
    for (const auto& u : s.unions) {
      if (u.select) Select(*u.select);
    }
    for (const auto& o : s.order_by) Expr(o.expr.get());
    if (s.limit) {
      Expr(s.limit->offset.get());
      Expr(s.limit->count.get());
    }
    // Without this, a name defined in a subquery's WITH would stay in scope and hide a stored
    // table of the same name from the checks that follow.
    ctes_.resize(scope);
  }
  // Walks a join left side first, so checks follow the order in which the tables are written. Both
  // sides must be non-null; a join without ON is fine because Expr accepts null.
  void From(const TableExpr& t) {
    if (const auto* name = t.As<TableName>()) {
      if (ReadsWithEntry(*name)) return;
      Table(auth::kPrivilegeSelect, *name);
    } else if (const auto* join = t.As<JoinExpr>()) {
      From(*join->left);
      From(*join->right);
      Expr(join->on.get());
    } else if (const auto* sub = t.As<SubqueryExpr>()) {
      if (sub->select) Select(*sub->select);
    }
  }
  // The tables the subqueries of `e` read (null: none).
  void Expr(const parser::Expr* e) {
    if (e == nullptr) return;
    // Column references and literals name no table, so they fall to the default. Checks arise only
    // where the walk reaches a select: for x + 1 IN (SELECT id FROM t) the left side adds nothing
    // and the select adds SELECT on t.
    switch (e->kind()) {
      case ExprKind::kBinary: {
        const auto* b = e->As<BinaryExpr>();
        Expr(b->left.get());
        Expr(b->right.get());
        Expr(b->escape.get());
        break;
      }
      case ExprKind::kUnary:
        Expr(e->As<UnaryExpr>()->expr.get());
        break;
      case ExprKind::kFunctionCall: {
        const auto* f = e->As<FunctionCall>();
        for (const auto& a : f->args) Expr(a.get());
        for (const auto& o : f->order_by) Expr(o.expr.get());
        break;
      }
      case ExprKind::kIn: {
        const auto* in = e->As<InExpr>();
        Expr(in->left.get());
        if (in->select) Select(*in->select);
        break;
      }
      case ExprKind::kInList: {
        const auto* in = e->As<InListExpr>();
        Expr(in->left.get());
        for (const auto& v : in->values) Expr(v.get());
        break;
      }
      case ExprKind::kBetween: {
        const auto* b = e->As<BetweenExpr>();
        Expr(b->left.get());
        Expr(b->min.get());
        Expr(b->max.get());
        break;
      }
      case ExprKind::kIs:
        Expr(e->As<IsExpr>()->left.get());
        break;
      default:
        break;
    }
  }
  // Null entries in a row are passed over by Expr.
  void Rows(const std::vector<ValueRow>& rows) {
    for (const ValueRow& row : rows) {
      for (const auto& v : row) Expr(v.get());
    }
  }

  // In the order found. CheckPrivileges stops at the first failure, so this order decides which
  // object a refusal names.
  std::vector<PrivilegeCheck> checks;

 private:
  // One arm's own clauses.
  void Core(const SelectStatement& s) {
    // The select list is walked before FROM, so tables read by its subqueries come first among the
    // checks.
    for (const auto& item : s.columns) {
      if (const auto* aliased = item->As<AliasedExpr>()) Expr(aliased->expr.get());
    }
    for (const auto& t : s.from) From(*t);
    Expr(s.where.get());
    for (const auto& g : s.group_by) Expr(g.get());
    Expr(s.having.get());
  }
  // Only an unqualified name can mean a WITH entry: after WITH a AS (...), "a" and "A" both match,
  // while "shop.a" is the stored table and is checked.
  bool ReadsWithEntry(const TableName& name) const {
    if (!name.Database().empty()) return false;
    const std::string lower = common::ToLowerAscii(StripQuotes(name.Table()));
    return std::find(ctes_.begin(), ctes_.end(), lower) != ctes_.end();
  }
  // Adds a check unless it is a read of information_schema.
  void Push(PrivilegeCheck check) {
    // Only SELECT is dropped. Any other privilege on information_schema stays in the list, so that
    // CheckPrivileges can refuse it. The test comes after the current database is filled in, so an
    // unqualified name counts when information_schema is current.
    if (check.privilege == auth::kPrivilegeSelect &&
        common::EqualsIgnoreCase(check.db, kInformationSchema)) {
      ++schema_reads;
      return;
    }
    checks.push_back(std::move(check));
  }

  // A view of the caller's text, which must outlive the collector.
  std::string_view current_db_;
  std::vector<std::string> ctes_;  // WITH entries in scope, lower-cased
};

// The part of RequiredPrivileges for statements that define or remove databases, tables, views and
// indexes. A kind without a case here either adds nothing, and an empty list passes
// CheckPrivileges.
void CollectDefinition(const Statement& st, Collector& c) {
  using K = StatementKind;
  switch (st.kind()) {
    case K::kCreateDatabase:
      c.Database(auth::kPrivilegeCreate, st.As<CreateDatabaseStatement>()->name);
      // Creating mysql answers that it exists: it changes nothing there.
      c.checks.back().changes_nothing = true;
      break;
    case K::kDropDatabase:
      c.Database(auth::kPrivilegeDrop, st.As<DropDatabaseStatement>()->name);
      break;
    case K::kAlterDatabase:
      c.Current(auth::kPrivilegeAlter);
      break;
    case K::kCreateTable:
      if (const auto* t = st.As<CreateTableStatement>()->table.get()) {
        c.Table(auth::kPrivilegeCreate, *t);
      }
      break;
    case K::kDropTable:
      // One check for each name, so a single table the account may not drop refuses the whole
      // statement before it starts.
      for (const auto& n : st.As<DropTableStatement>()->table_names) {
        c.Table(auth::kPrivilegeDrop, n);
      }
      break;
    case K::kTruncateTable:
      c.Table(auth::kPrivilegeDrop, st.As<TruncateTableStatement>()->table_name);
      break;
    case K::kDropViewStatementAST:
      for (const auto& n : st.As<DropViewStatementAST>()->view_names) {
        c.Table(auth::kPrivilegeDrop, n);
      }
      break;
    case K::kAlterTable: {
      const auto* a = st.As<AlterTableStatement>();
      c.Table(auth::kPrivilegeAlter, a->table_name);
      // RENAME TO moves the table: as RENAME TABLE does.
      for (const auto& action : a->actions) {
        if (action.action_type != AlterTableActionType::kRenameTable) continue;
        c.Table(auth::kPrivilegeDrop, a->table_name);
        c.Table(auth::kPrivilegeCreate, action.new_table_name);
        c.Table(auth::kPrivilegeInsert, action.new_table_name);
      }
      break;
    }
    case K::kRenameTable: {
      // The old table is altered and dropped, the new one created and filled.
      const auto* r = st.As<RenameTableStatement>();
      // Both forms of the statement become one list: `renames` when it is filled, else the single
      // old and new name. RENAME TABLE a TO b, c TO d gives two pairs and so eight checks.
      std::vector<TableRename> pairs = r->renames;
      if (pairs.empty()) pairs.push_back({r->old_name, r->new_name});
      for (const auto& one : pairs) {
        c.Table(auth::kPrivilegeAlter, one.old_name);
        c.Table(auth::kPrivilegeDrop, one.old_name);
        c.Table(auth::kPrivilegeCreate, one.new_name);
        c.Table(auth::kPrivilegeInsert, one.new_name);
      }
      break;
    }
    case K::kCreateIndex:
      c.Table(auth::kPrivilegeIndex, st.As<CreateIndexStatement>()->table_name);
      break;
    case K::kDropIndex:
      c.Table(auth::kPrivilegeIndex, st.As<DropIndexStatement>()->table_name);
      break;
    default:
      break;
  }
}

}  // namespace

// Splits at the first point outside back quotes. For "`a.b`.t" the point at index 2 is inside the
// quotes and skipped, and the one at index 5 splits, giving "a.b" and "t". Only back quotes shield
// a point; the other quote characters are just stripped from the ends. Passing an empty
// `current_db` lets a caller tell an unqualified name by its empty first part.
std::pair<std::string, std::string> SplitQualifiedName(std::string_view name,
                                                       std::string_view current_db) {
  // A point inside back quotes belongs to the name.
  bool quoted = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '`') quoted = !quoted;
    if (name[i] == '.' && !quoted) {
      return {StripQuotes(name.substr(0, i)), StripQuotes(name.substr(i + 1))};
    }
  }
  return {std::string(current_db), StripQuotes(name)};
}

// Maps each statement kind to its checks. Where a case only breaks, the empty list means the
// handler must do its own check, because CheckPrivileges passes an empty list without looking at
// the account. A new statement kind therefore needs a case here or in CollectDefinition, or a
// check in its handler.
std::vector<PrivilegeCheck> RequiredPrivileges(const Statement& st, std::string_view current_db) {
  using K = StatementKind;
  Collector c(current_db);
  switch (st.kind()) {
    case K::kSelect:
      c.Select(*st.As<SelectStatement>());
      break;
    case K::kInsert: {
      const auto* i = st.As<InsertStatement>();
      // The target's check goes in before those of the tables the values or the select read, so a
      // missing right on the target is reported first.
      c.Table(auth::kPrivilegeInsert, *i->table);
      c.Rows(i->values);
      if (i->select) c.Select(*i->select);
      break;
    }
    case K::kReplace: {
      const auto* r = st.As<ReplaceStatement>();
      // REPLACE can remove the rows it collides with, so it needs DELETE as well as INSERT.
      c.Table(auth::kPrivilegeInsert, *r->table);
      c.Table(auth::kPrivilegeDelete, *r->table);
      c.Rows(r->values);
      if (r->select) c.Select(*r->select);
      break;
    }
    case K::kUpdate: {
      const auto* u = st.As<UpdateStatement>();
      c.Table(auth::kPrivilegeUpdate, *u->table);
      for (const auto& set : u->set) c.Expr(set.value.get());
      c.Expr(u->where.get());
      break;
    }
    case K::kDelete: {
      const auto* d = st.As<DeleteStatement>();
      c.Table(auth::kPrivilegeDelete, *d->table);
      c.Expr(d->where.get());
      break;
    }
    case K::kDo:
      // Only subqueries add checks here; DO 1 + 1 gives an empty list.
      for (const auto& e : st.As<DoStatement>()->exprs) c.Expr(e.get());
      break;
    case K::kSet:
      for (const auto& a : st.As<SetStatement>()->assignments) c.Expr(a.value.get());
      break;
    case K::kCall:
      // EXECUTE on the routine is its handler's check; its arguments may
      // read tables.
      for (const auto& e : st.As<CallStatement>()->args) c.Expr(e.get());
      break;
    case K::kCreateView:
    case K::kAlterView:
      // The handler checks: CREATE VIEW or CREATE on the view's database,
      // and SELECT on what the view reads.
      break;
    case K::kShowCreateView:
      c.Current(auth::kPrivilegeShowView);
      break;
    // Routines, triggers and events are checked in the database their name
    // (or their table's) resolves to. CALL checks EXECUTE on the routine
    // itself.
    case K::kCreateTrigger: {
      // An unqualified table lies in the database the trigger's name gives.
      const auto* trigger = st.As<CreateTriggerStatement>();
      // Split with an empty current database, so `named_db` is empty exactly when the trigger's
      // name has no database part. With "test" current, CREATE TRIGGER shop.trg on items checks
      // TRIGGER on shop.items; if the table is written test.items, its own database is used
      // instead.
      std::string named_db = SplitQualifiedName(trigger->name, "").first;
      if (!named_db.empty() && SplitQualifiedName(trigger->table_name, "").first.empty()) {
        c.TableIn(auth::kPrivilegeTrigger, std::move(named_db),
                  SplitQualifiedName(trigger->table_name, "").second);
      } else {
        c.Table(auth::kPrivilegeTrigger, trigger->table_name);
      }
      break;
    }
    case K::kDropTrigger:
      c.Object(auth::kPrivilegeTrigger, st.As<DropTriggerStatement>()->name);
      break;
    case K::kCreateProcedure:
      c.Object(auth::kPrivilegeCreateRoutine, st.As<CreateProcedureStatement>()->name);
      break;
    case K::kCreateFunction:
      c.Object(auth::kPrivilegeCreateRoutine, st.As<CreateFunctionStatement>()->name);
      break;
    case K::kDropProcedure:
    case K::kDropFunction:
    case K::kAlterProcedure:
    case K::kAlterFunction:
    case K::kAlterRoutine:
      // ALTER ROUTINE, or being the routine's definer: the handler checks
      // (CheckAlterRoutine).
      break;
    case K::kCreateEvent:
      c.Object(auth::kPrivilegeEvent, st.As<CreateEventStatement>()->name);
      break;
    case K::kAlterEvent:
      c.Object(auth::kPrivilegeEvent, st.As<AlterEventStatement>()->name);
      break;
    case K::kDropEvent:
      c.Object(auth::kPrivilegeEvent, st.As<DropEventStatement>()->name);
      break;
    case K::kSetPassword:
      // Whether it needs a privilege depends on whose password it changes:
      // its handler checks (one's own needs none, another's needs GRANT).
      break;
    case K::kCreateUser:
    case K::kAlterUser:
    case K::kDropUser:
    case K::kRenameUser:
      c.Global(auth::kPrivilegeCreateUser, "CREATE USER");
      break;
    case K::kGrant:
    case K::kRevoke:
      // Bounded by what the granter holds at the grant's level: the
      // handler checks.
      break;
    case K::kLoadData:
      c.Global(auth::kPrivilegeFile);
      break;
    case K::kFlush:
      c.Global(auth::kPrivilegeReload);
      break;
    case K::kLockTables:
      for (const auto& lock : st.As<LockTablesStatement>()->table_locks) {
        // Locking a table of information_schema is refused: Push drops the SELECT check, but this
        // one stays and CheckPrivileges rejects it.
        c.Table(auth::kPrivilegeLockTables, lock.table_name);
        c.Table(auth::kPrivilegeSelect, lock.table_name);
      }
      break;
    case K::kCheckTable:
      c.Tables({auth::kPrivilegeSelect}, st.As<CheckTableStatement>()->table_names);
      break;
    case K::kChecksumTable:
      c.Tables({auth::kPrivilegeSelect}, st.As<ChecksumTableStatement>()->table_names);
      break;
    case K::kAnalyzeTable:
      c.Tables({auth::kPrivilegeSelect, auth::kPrivilegeInsert},
               st.As<AnalyzeTableStatement>()->table_names);
      break;
    case K::kOptimizeTable:
      c.Tables({auth::kPrivilegeSelect, auth::kPrivilegeInsert},
               st.As<OptimizeTableStatement>()->table_names);
      break;
    case K::kRepairTable:
      c.Tables({auth::kPrivilegeSelect, auth::kPrivilegeInsert},
               st.As<RepairTableStatement>()->table_names);
      break;
    case K::kInstallPlugin:
    case K::kUninstallPlugin:
    case K::kCreateServer:
    case K::kAlterServer:
    case K::kDropServer:
    case K::kCreateTablespace:
    case K::kAlterTablespace:
    case K::kDropTablespace:
    case K::kAlterLogfileGroup:
    case K::kAlterInstance:
    case K::kStartSlave:
    case K::kStopSlave:
    case K::kChangeMaster:
    case K::kPurgeBinaryLogs:
    case K::kReset:
    case K::kKill:
    case K::kBinlog:
      c.Global(auth::kPrivilegeSuper);
      break;
    default:
      CollectDefinition(st, c);
      break;
  }
  // `checks` is a member, not a local variable, so a plain return would copy the vector.
  return std::move(c.checks);
}

// Runs the same walk as the privilege checks but uses only the count Push keeps of the reads it
// leaves out; the checks gathered are thrown away.
bool ReadsSchemaTables(const SelectStatement& select, std::string_view current_db) {
  Collector c(current_db);
  c.Select(select);
  return c.schema_reads > 0;
}

// Starts with no WITH names in scope, so every unqualified table inside the expression's
// subqueries is taken as a stored one.
std::vector<PrivilegeCheck> ExpressionPrivileges(const parser::Expr& expr,
                                                 std::string_view current_db) {
  Collector c(current_db);
  c.Expr(&expr);
  return std::move(c.checks);
}

// Goes over the list twice. The first pass needs no account and settles what is closed to
// everyone, so that refusal wins even if an earlier check would fail on the account's rights. The
// second asks the auth manager and returns the first failure. An empty user fails at the first
// check, but passes when there are none.
common::Status CheckPrivileges(std::string_view user, std::string_view host,
                               const std::vector<PrivilegeCheck>& checks) {
  if (checks.empty()) return common::Status::OK();
  // information_schema is built from the catalog: nobody changes it or
  // creates anything in it, whatever they hold.
  // The system database mysql holds nothing the next start loads: no
  // table, routine, trigger, event or view is made or changed there.
  constexpr auth::Privilege kReadOnly =
      auth::kPrivilegeSelect | auth::kPrivilegeShowView | auth::kPrivilegeLockTables;
  for (const PrivilegeCheck& c : checks) {
    const bool schema = common::EqualsIgnoreCase(c.db, kInformationSchema);
    const bool system = common::EqualsIgnoreCase(c.db, kMysqlSchema);
    // The mysql test masks off the read-only bits, so SELECT alone leaves zero and goes on to the
    // account's check, while INSERT leaves its bit and is refused. `changes_nothing` lifts only
    // the mysql rule: CREATE DATABASE mysql still needs the CREATE privilege, and CREATE DATABASE
    // information_schema is still refused.
    if ((schema && c.privilege != auth::kPrivilegeSelect) ||
        (system && !c.changes_nothing && (c.privilege & ~kReadOnly) != 0)) {
      return common::Status(common::ErrorKind::kDbAccessDenied,
                            fmt::format("Access denied for user '{}'@'{}' to database '{}'", user,
                                        host, schema ? kInformationSchema : kMysqlSchema));
    }
  }
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  for (const PrivilegeCheck& c : checks) {
    if (!user.empty() && accounts->CheckPrivilege(user, host, c.db, c.table, c.privilege)) {
      continue;
    }
    const std::string what =
        c.shown_as.empty() ? PrivilegeName(c.privilege) : std::string(c.shown_as);
    // The scope of the check picks the error: no database means global, a database without a table
    // means database-level, and both mean a table. This test has to come first, since a global
    // check has an empty table too.
    if (c.db.empty()) {
      return common::Status(common::ErrorKind::kSpecificAccessDenied,
                            fmt::format("Access denied; you need (at least one of) the {} "
                                        "privilege(s) for this operation",
                                        what));
    }
    if (c.table.empty()) {
      // A right on a whole database: refused as the database's, naming
      // the account as filed.
      return common::Status(common::ErrorKind::kDbAccessDenied,
                            fmt::format("Access denied for user '{}'@'{}' to database '{}'", user,
                                        FiledHost(*accounts, user, host), c.db));
    }
    // Shows the host the client connected from, unlike the database refusal above, which shows the
    // host of the matching account.
    return common::Status(
        common::ErrorKind::kTableAccessDenied,
        fmt::format("{} command denied to user '{}'@'{}' for table '{}'", what, user, host,
                    c.db + "." + c.table));
  }
  return common::Status::OK();
}

// Turns a connecting host into the host part of the account it matches: if a login of ann from pc1
// resolves to the account ann@%, the result is "%". An empty user is not looked up and gets `host`
// back.
std::string FiledHost(const auth::AuthManager& accounts, std::string_view user,
                      std::string_view host) {
  if (!user.empty()) {
    if (std::optional<auth::AccountName> a = accounts.ResolveAccount(user, host)) return a->host;
  }
  return std::string(host);
}

// Tests the definer first, then the right on the whole database; an empty user gets neither test
// and is refused.
common::Status CheckRoutineRight(std::string_view user, std::string_view host,
                                 auth::Privilege right, std::string_view db,
                                 std::string_view name, std::string_view definer) {
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  // `definer` is compared with the account's host, not the connecting one. For ann from pc1 under
  // the account ann@%, the text built is "ann@%", which matches a definer "ann@%"; "ann@pc1" would
  // not. The comparison is exact, including case.
  const std::string filed = FiledHost(*accounts, user, host);
  if (!user.empty()) {
    // Whoever made a routine may run, change and drop it.
    if (!definer.empty() && definer == std::string(user) + "@" + filed) {
      return common::Status::OK();
    }
    // The privilege lookup takes the connecting `host`, not `filed`. The empty table makes it a
    // database-level question, so the routine's name plays no part in the answer.
    if (accounts->CheckPrivilege(user, host, db, "", right)) return common::Status::OK();
  }
  return common::Status(
      common::ErrorKind::kRoutineAccessDenied,
      fmt::format("{} command denied to user '{}'@'{}' for routine '{}.{}'",
                  right == auth::kPrivilegeExecute ? "execute" : "alter routine", user, filed, db,
                  name));
}

}  // namespace brenvik::sql::executor::access
