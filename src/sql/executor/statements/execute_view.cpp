// CREATE, ALTER and DROP VIEW. The views themselves are kept by the view
// registry (src/views); reading them is view_source.cpp.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "auth/default_auth_manager.h"
#include "auth/time_text.h"
#include "common/ascii.h"
#include "sql/executor/access/privileges.h"
#include "sql/executor/query/select.h"
#include "sql/executor/query/view_source.h"
#include "sql/executor/statements/handlers.h"
#include "sql/parser/ast.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "views/view_registry.h"

namespace brenvik::sql::executor::statements {

using common::Error;
using common::ErrorKind;
using common::Status;
namespace p = parser;
using access::CheckPrivileges;
using access::RequiredPrivileges;
using access::SplitQualifiedName;
using query::DescribeSelectColumns;
using query::DescribeView;

namespace {

metadata::Requester Who(const StatementContext& ctx) { return {ctx.user, ctx.host}; }

// What CREATE VIEW and ALTER VIEW share.
struct ViewDefinition {
  std::string_view view_name;
  const std::vector<std::string>* columns = nullptr;
  const p::SelectStatement* select = nullptr;
  std::string_view select_text;
  std::string_view algorithm;
  std::string_view definer;
  std::string_view sql_security;
  bool with_check_option = false;
};

// One quoted part of the parser's account text ('u''s'), and the rest.
std::optional<std::string> ReadQuoted(std::string_view& text) {
  if (text.empty() || text.front() != '\'') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      out.push_back(text[i + 1] == '0' ? '\0' : text[i + 1]);
      ++i;
    } else if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
      out.push_back('\'');
      ++i;
    } else if (c == '\'') {
      text.remove_prefix(i + 1);
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

}  // namespace

common::Result<std::pair<std::string, std::string>> DefinerOf(const StatementContext& ctx,
                                                              std::string_view clause) {
  std::pair<std::string, std::string> self{ctx.user, ctx.eval.account_host.empty()
                                                         ? ctx.host
                                                         : ctx.eval.account_host};
  if (clause.empty() || common::EqualsIgnoreCase(clause, "CURRENT_USER")) return self;
  std::string_view rest = clause;
  std::optional<std::string> user = ReadQuoted(rest);
  std::optional<std::string> host = std::string("%");
  if (user.has_value() && !rest.empty()) {
    if (rest.front() != '@') user.reset();
    rest.remove_prefix(std::min<size_t>(1, rest.size()));
    host = ReadQuoted(rest);
  }
  if (!user.has_value() || !host.has_value()) {
    return Error(ErrorKind::kParse, fmt::format("malformed DEFINER {}", clause));
  }
  std::pair<std::string, std::string> named{std::move(*user), std::move(*host)};
  if (named != self) {
    RETURN_IF_ERROR(CheckPrivileges(ctx.user, ctx.host, {{auth::kPrivilegeSuper, "", ""}}));
  }
  return named;
}

namespace {

// CREATE VIEW (or CREATE) on the view (its database or above), and SELECT
// on everything the SELECT reads.
common::Status CheckDefineRights(const StatementContext& ctx, const std::string& db,
                                 const std::string& name, const p::SelectStatement& select) {
  if (!CheckPrivileges(ctx.user, ctx.host, {{auth::kPrivilegeCreate, db, name}}).ok()) {
    RETURN_IF_ERROR(
        CheckPrivileges(ctx.user, ctx.host, {{auth::kPrivilegeCreateView, db, name}}));
  }
  return CheckPrivileges(ctx.user, ctx.host, RequiredPrivileges(select, db));
}

common::Status NotView(std::string_view db, std::string_view name, std::string_view what) {
  return common::Status(ErrorKind::kWrongObject, fmt::format("'{}.{}' is not {}", db, name, what));
}

// `parsed` as the SELECT it is (a tree this code owns and rewrites), or null.
p::SelectStatement* MutableSelect(p::Statement& parsed) {
  return parsed.Is<p::SelectStatement>() ? static_cast<p::SelectStatement*>(&parsed) : nullptr;
}

// The arms of a union in order: the statement itself, then each UNION arm.
std::vector<p::SelectStatement*> Arms(p::SelectStatement& select) {
  std::vector<p::SelectStatement*> arms{&select};
  for (p::UnionClause& u : select.unions) {
    if (u.select) arms.push_back(u.select.get());
  }
  return arms;
}

// The columns one "*" or "t.*" of arm `arm` of the view's query stands
// for, as `ctx` resolves them now: that arm's FROM with a select list of
// that item alone.
common::Result<std::vector<Column>> StarColumns(const StatementContext& ctx,
                                                std::string_view definition, size_t arm,
                                                size_t item) {
  ASSIGN_OR_RETURN(p::StatementPtr parsed, p::ParseSQL(definition));
  p::SelectStatement* top = MutableSelect(*parsed);
  if (top == nullptr) return Error(ErrorKind::kParse, "expected SELECT in view definition");
  std::unique_ptr<p::SelectStatement> taken;
  p::SelectStatement* probe = top;
  if (arm > 0) {
    taken = std::move(top->unions[arm - 1].select);
    taken->ctes = std::move(top->ctes);
    taken->recursive = top->recursive;
    probe = taken.get();
  }
  probe->unions.clear();
  std::vector<p::SelectExprPtr> one;
  one.push_back(std::move(probe->columns[item]));
  probe->columns = std::move(one);
  probe->distinct = false;
  probe->where.reset();
  probe->group_by.clear();
  probe->having.reset();
  probe->order_by.clear();
  probe->limit.reset();
  return DescribeSelectColumns(*probe, ctx);
}

// The view's query with every "*" and "t.*" of its select lists replaced
// by the columns it stands for now (`t`.`c` AS `c`, ...), so that columns
// added to a table later never show through the view. The text unchanged
// when it has no star.
common::Result<std::string> ExpandStars(const StatementContext& ctx, const std::string& definition) {
  ASSIGN_OR_RETURN(p::StatementPtr parsed, p::ParseSQL(definition));
  p::SelectStatement* select = MutableSelect(*parsed);
  if (select == nullptr) return Error(ErrorKind::kParse, "expected SELECT in view definition");
  bool any = false;
  std::vector<p::SelectStatement*> arms = Arms(*select);
  for (size_t a = 0; a < arms.size(); ++a) {
    std::vector<p::SelectExprPtr> expanded;
    for (size_t i = 0; i < arms[a]->columns.size(); ++i) {
      if (!arms[a]->columns[i]->Is<p::StarExpr>()) {
        expanded.push_back(std::move(arms[a]->columns[i]));
        continue;
      }
      any = true;
      ASSIGN_OR_RETURN(std::vector<Column> columns, StarColumns(ctx, definition, a, i));
      for (const Column& c : columns) {
        std::vector<std::string> parts;
        if (!c.table.empty()) parts.push_back(c.table);
        parts.push_back(c.name);
        expanded.push_back(
            std::make_unique<p::AliasedExpr>(std::make_unique<p::ColumnRef>(std::move(parts)), c.name));
      }
    }
    arms[a]->columns = std::move(expanded);
  }
  if (!any) return definition;
  return select->String();
}

enum class Mode { kCreate, kReplace, kAlter };

// A view keeps no value of the moment it is read: a placeholder is no SQL
// of a view (1064), a variable makes the view's rows depend on the session
// reading it (1351).
common::Status CheckNoVariables(std::string_view select_text) {
  p::Lexer lexer(select_text);
  for (p::Token t = lexer.NextToken(); t.type != p::TokenType::kEOF; t = lexer.NextToken()) {
    if (t.type == p::TokenType::kQuestionMark) {
      return common::Status(ErrorKind::kParse,
                            "You have an error in your SQL syntax: a view's SELECT takes no "
                            "parameter marker '?'");
    }
    if (t.type == p::TokenType::kIdentifier && !t.back_quoted && t.literal.starts_with("@")) {
      return common::Status(ErrorKind::kViewSelectVariable,
                            "View's SELECT contains a variable or parameter");
    }
  }
  return common::Status::OK();
}

// Whether the view's own name is among what its SELECT reads: the new
// definition cannot read the view it replaces.
bool ReadsItself(const p::SelectStatement& select, const std::string& db, const std::string& name) {
  for (const access::PrivilegeCheck& c : RequiredPrivileges(select, db)) {
    if (common::EqualsIgnoreCase(c.db, db) && common::EqualsIgnoreCase(c.table, name)) return true;
  }
  return false;
}

// Whether select item `i` of the first arm of `definition` has a name of
// its own (an alias or a column's name) rather than one made of its text.
std::vector<bool> NamedItems(std::string_view definition) {
  std::vector<bool> named;
  common::Result<p::StatementPtr> parsed = p::ParseSQL(definition);
  if (!parsed.has_value()) return named;
  const auto* select = (*parsed)->As<p::SelectStatement>();
  if (select == nullptr) return named;
  for (const p::SelectExprPtr& item : select->columns) {
    const auto* aliased = item->As<p::AliasedExpr>();
    named.push_back(aliased == nullptr || !aliased->alias.empty() ||
                    (aliased->expr != nullptr && aliased->expr->Is<p::ColumnRef>()));
  }
  return named;
}

HandlerResult DefineView(StatementContext& ctx, const ViewDefinition& d, Mode mode) {
  auto [db, name] = SplitQualifiedName(d.view_name, ctx.database);
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  if (name.empty()) return Error(ErrorKind::kWrongTableName, "Incorrect table name ''");
  if (d.select == nullptr) return Error(ErrorKind::kParse, "expected SELECT in view definition");
  if (ctx.catalog->GetDatabase(db) == nullptr) {
    return Error(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", db));
  }
  if (std::optional<std::string> filed = ctx.catalog->DatabaseName(db)) db = *filed;
  RETURN_IF_ERROR(CheckNoVariables(d.select_text));
  RETURN_IF_ERROR(CheckDefineRights(ctx, db, name, *d.select));
  if (ReadsItself(*d.select, db, name)) {
    return Error(ErrorKind::kUnknownTable, fmt::format("Table '{}.{}' doesn't exist", db, name));
  }
  if (ctx.catalog->GetTable(db, name).has_value()) {
    if (mode == Mode::kCreate) {
      return Error(ErrorKind::kTableExists, fmt::format("Table '{}' already exists", name));
    }
    return Error(NotView(db, name, "VIEW"));
  }
  views::ViewRegistry& registry = views::DefaultViewRegistry();
  if (mode == Mode::kAlter && registry.Get(db, name) == nullptr) {
    return Error(ErrorKind::kUnknownTable, fmt::format("Table '{}.{}' doesn't exist", db, name));
  }
  if (mode != Mode::kCreate && registry.Get(db, name) != nullptr) {
    // Replacing a view drops the old one.
    RETURN_IF_ERROR(CheckPrivileges(ctx.user, ctx.host, {{auth::kPrivilegeDrop, db, name}}));
  }
  ASSIGN_OR_RETURN(auto definer, DefinerOf(ctx, d.definer));

  views::View v;
  v.name = name;
  v.database = db;
  v.definition = std::string(d.select_text);
  if (v.definition.empty()) v.definition = d.select->String();
  v.columns = *d.columns;
  v.check_option = d.with_check_option ? "CASCADED" : "NONE";
  if (!d.algorithm.empty()) v.algorithm = std::string(d.algorithm);
  v.definer_user = std::move(definer.first);
  v.definer_host = std::move(definer.second);
  if (!d.sql_security.empty()) v.security_type = std::string(d.sql_security);
  v.created = auth::FormatLocalTime(platform::WallClockNow());
  v.updated = v.created;

  // The SELECT must run as written: its tables and columns are there, and
  // the column list (if any) names each of its columns once.
  StatementContext inner = ctx;
  inner.database = db;
  inner.eval.database = db;
  ASSIGN_OR_RETURN(v.definition, ExpandStars(inner, v.definition));
  views::View unnamed = v;
  unnamed.columns.clear();
  unnamed.security_type = "INVOKER";  // checked above with the creator's rights
  ASSIGN_OR_RETURN(auto described, DescribeView(unnamed, inner, /*unwrap_errors=*/true));
  if (!v.columns.empty() && v.columns.size() != described.size()) {
    return Error(ErrorKind::kViewColumnCount,
                 "In definition of view, derived table or common table expression, SELECT list "
                 "and column names list have different column counts");
  }
  // A name made of an item's text that an earlier column has already is
  // replaced by Name_exp_<position>; a name of its own given twice is an
  // error.
  const std::vector<bool> named =
      v.columns.empty() ? NamedItems(v.definition) : std::vector<bool>(described.size(), true);
  std::vector<std::string> names;
  bool renamed = false;
  std::set<std::string> seen;
  for (size_t i = 0; i < described.size(); ++i) {
    std::string column = v.columns.empty() ? described[i].name : v.columns[i];
    if (seen.contains(common::ToLowerAscii(column)) && i < named.size() && !named[i]) {
      column = fmt::format("Name_exp_{}", i + 1);
      renamed = true;
    }
    if (!seen.insert(common::ToLowerAscii(column)).second) {
      return Error(ErrorKind::kDuplicateColumn, fmt::format("Duplicate column name '{}'", column));
    }
    names.push_back(std::move(column));
  }
  if (renamed) v.columns = std::move(names);
  // Filed under the catalog's name-space lock: a table made by another
  // session since the check above is seen here, and none can take the
  // name while the view is filed.
  Status filed = ctx.catalog->DefineInTableNameSpace(
      db, name,
      [&] {
        return mode == Mode::kAlter ? registry.Alter(std::move(v))
                                    : registry.Create(std::move(v), mode == Mode::kReplace);
      },
      Who(ctx));
  if (!filed.ok() && filed.kind() == ErrorKind::kTableExists && mode != Mode::kCreate) {
    return Error(NotView(db, name, "VIEW"));
  }
  RETURN_IF_ERROR(filed);
  return Result(ExecResult{});
}

}  // namespace

HandlerResult ExecuteCreateView(StatementContext& ctx, const p::CreateViewStatement& s) {
  return DefineView(ctx,
                    {s.view_name, &s.columns, s.select_stmt.get(), s.select_text, s.algorithm,
                     s.definer, s.sql_security, s.with_check_option},
                    s.or_replace ? Mode::kReplace : Mode::kCreate);
}

HandlerResult ExecuteAlterView(StatementContext& ctx, const p::AlterViewStatement& s) {
  return DefineView(ctx,
                    {s.view_name, &s.columns, s.select_stmt.get(), s.select_text, s.algorithm,
                     s.definer, s.sql_security, s.with_check_option},
                    Mode::kAlter);
}

HandlerResult ExecuteDropView(StatementContext& ctx, const p::DropViewStatementAST& s) {
  // Every view that exists is dropped; a missing one fails the statement
  // after (ERR 1051 naming them all), which is logged as the DROP of what
  // it dropped.
  std::vector<std::string> dropped;
  std::vector<std::string> missing;
  auto fail = [&](common::Status error) -> HandlerResult {
    LogPartialDrop(ctx, "DROP VIEW ", dropped);
    return Error(std::move(error));
  };
  // A view named twice drops nothing.
  std::set<std::string> named;
  for (const std::string& written : s.view_names) {
    auto [db, name] = SplitQualifiedName(written, ctx.database);
    if (!named.insert(common::ToLowerAscii(db) + "." + common::ToLowerAscii(name)).second) {
      return Error(ErrorKind::kNonUniqueTable, fmt::format("Not unique table/alias: '{}'", name));
    }
  }
  for (const std::string& written : s.view_names) {
    auto [db, name] = SplitQualifiedName(written, ctx.database);
    if (db.empty()) return fail(common::Status(ErrorKind::kNoDatabaseSelected, "No database selected"));
    auto removed = views::DefaultViewRegistry().Drop(db, name);
    if (!removed.has_value()) return fail(removed.error());
    if (*removed) {
      dropped.push_back(written);
      continue;
    }
    // IF EXISTS passes over a table of the name as over a missing view.
    if (ctx.catalog->GetTable(db, name).has_value() && !s.if_exists) {
      return fail(NotView(db, name, "VIEW"));
    }
    missing.push_back(db + "." + name);
  }
  if (!missing.empty() && !s.if_exists) return fail(UnknownTables(missing));
  return Result(ExecResult{});
}

}  // namespace brenvik::sql::executor::statements
