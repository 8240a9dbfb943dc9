// The answers about views: SHOW CREATE VIEW (and SHOW CREATE TABLE of a
// view), and the view rows of SHOW [FULL] TABLES, SHOW TABLE STATUS and
// SHOW COLUMNS / DESCRIBE, from the view registry.
#include "introspection/show_views.h"

#include <fmt/format.h>

#include "auth/default_auth_manager.h"
#include "common/charset.h"
#include "introspection/show_answers.h"
#include "introspection/show_schema_util.h"
#include "sql/executor/catalog_access.h"
#include "views/view_registry.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;
namespace mem = storage::memory;

namespace {

// `user`@`host`, as a DEFINER clause reads it back.
std::string QuotedAccount(std::string_view user, std::string_view host) {
  // User and host are quoted one by one, so an @ inside either can't be taken for the separator.
  return QuoteName(user) + "@" + QuoteName(host);
}

}  // namespace

// Returns null both when no database is given and when the registry has no such view, so callers
// must test the result before using it.
views::ViewRegistry::Ptr FindView(std::string_view db, std::string_view name) {
  if (db.empty()) return nullptr;
  return views::DefaultViewRegistry().Get(db, name);
}

// Builds one statement from the stored parts. Names go through QuoteName, while the algorithm,
// security type and definition are inserted as stored.
std::string CreateViewText(const views::View& v) {
  std::string text = fmt::format("CREATE ALGORITHM={} DEFINER={} SQL SECURITY {} VIEW {}",
                                 v.algorithm, QuotedAccount(v.definer_user, v.definer_host),
                                 v.security_type, QuoteName(v.name));
  // The column list appears only when the view has one; an empty pair of brackets would not parse.
  if (!v.columns.empty()) {
    text += " (";
    for (size_t i = 0; i < v.columns.size(); ++i) {
      if (i > 0) text += ',';
      text += QuoteName(v.columns[i]);
    }
    text += ')';
  }
  text += " AS " + v.definition;
  // NONE and an empty option both mean no clause; CASCADED gives WITH CASCADED CHECK OPTION.
  if (v.check_option != "NONE" && !v.check_option.empty()) {
    text += " WITH " + v.check_option + " CHECK OPTION";
  }
  return text;
}

bool MaySeeViewDefinition(const IntrospectionContext& ctx, const views::View& v) {
  // The test for an empty user keeps a nameless session from matching a view whose definer name is
  // empty too.
  if (!ctx.user.empty() && ctx.user == v.definer_user) return true;
  auto accounts = auth::DefaultAuthManager();
  if (!accounts.has_value()) return false;
  // SHOW VIEW and SELECT, each held on the view, its database or globally.
  return (*accounts)->CheckPrivilege(ctx.user, ctx.host, v.database, v.name,
                                     auth::kPrivilegeShowView | auth::kPrivilegeSelect);
}

ShowResult ShowCreateView(const IntrospectionContext& ctx, const ShowRequest& req) {
  std::optional<ObjectName> name = req.NameAfterHeader();
  if (!name.has_value() || name->name.empty()) {
    return Error(ErrorKind::kParse, "Parse error: expected a view name");
  }
  // A database written in the statement wins over the session's current one.
  const std::string db = !name->db.empty() ? name->db : std::string(ctx.database);
  if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
  views::ViewRegistry::Ptr view = FindView(db, name->name);
  if (view == nullptr) {
    // A table of that name answers as MySQL does; anything else is missing.
    ASSIGN_OR_RETURN(auto table, FindTable(ctx, db, name->name));
    (void)table;
    // Only a table that exists and that the account may see gets here; FindTable's errors have
    // already been returned.
    return Error(ErrorKind::kWrongObject, fmt::format("'{}.{}' is not VIEW", db, name->name));
  }
  return CreateViewAnswer(ctx, *view);
}

ShowResult CreateViewAnswer(const IntrospectionContext& ctx, const views::View& view) {
  // Applies to the definer as well, whom MaySeeViewDefinition would let through by name alone.
  if (!HoldsAnyPrivilege(ctx, view.database, view.name)) {
    return Error(ErrorKind::kTableAccessDenied,
                 fmt::format("SHOW VIEW command denied to user '{}'@'{}' for table '{}'",
                             ctx.user, ctx.host, view.name));
  }
  protocol::ResultSet rs;
  rs.columns = {TextColumn("View", 256), LongTextColumn("Create View"),
                TextColumn("character_set_client", 256), TextColumn("collation_connection", 256)};
  // A stricter test than the one above: an account holding, say, only SELECT on the view passes
  // the first and is refused here, unless it is the definer.
  if (!MaySeeViewDefinition(ctx, view)) {
    return Error(ErrorKind::kTableAccessDenied,
                 fmt::format("SHOW VIEW command denied to user '{}'@'{}' for table '{}'",
                             ctx.user, ctx.host, view.name));
  }
  // The character set and collation are the same constants for every view, not something stored
  // with it.
  AddRow(rs, {view.name, CreateViewText(view), std::string(common::kCharsetName),
              std::string(common::kCollationName)});
  return rs;
}

ShowResult ViewColumns(const IntrospectionContext& ctx, const views::View& view) {
  // Comes before DescribeView, so a refused account causes no work in the executor and learns
  // nothing from its errors.
  if (!HoldsAnyPrivilege(ctx, view.database, view.name)) {
    return Error(ErrorKind::kTableAccessDenied,
                 fmt::format("SELECT command denied to user '{}'@'{}' for table '{}'", ctx.user,
                             ctx.host, view.name));
  }
  if (ctx.executor == nullptr) return Error(ErrorKind::kInternal, "no executor to describe a view");
  // The columns are worked out by the executor for this request; if that fails, its error becomes
  // the answer to DESCRIBE.
  ASSIGN_OR_RETURN(std::vector<mem::Column> columns, ctx.executor->DescribeView(view));
  protocol::ResultSet rs;
  for (const char* label : {"Field", "Type", "Null", "Key", "Default", "Extra"}) {
    rs.columns.push_back(TextColumn(label, 256));
  }
  for (const mem::Column& c : columns) {
    // Key, Default and Extra are left blank for a view whatever the described column carries; only
    // name, type and nullability are used.
    AddRow(rs, {c.name, TypeText(c), c.not_null ? "NO" : "YES", "", std::nullopt, ""});
  }
  return rs;
}

// Takes no context, so it can't filter by account; a caller that lists these names must do that.
// The names are copies and don't depend on the registry's entries afterwards.
std::vector<std::string> ViewNames(std::string_view db) {
  std::vector<std::string> out;
  for (const views::ViewRegistry::Ptr& v : views::DefaultViewRegistry().List(db)) {
    out.push_back(v->name);
  }
  return out;
}

}  // namespace brenvik::introspection
