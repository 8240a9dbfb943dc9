#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "introspection/introspection.h"
#include "introspection/show_request.h"
#include "views/view_registry.h"

// The answers about views (show_views.cpp).
namespace brenvik::introspection {

using ShowResult = common::Result<protocol::ResultSet>;

// The view `db`.`name` (names in any letter case), or null.
views::ViewRegistry::Ptr FindView(std::string_view db, std::string_view name);

// The whole CREATE statement of `view` as SHOW CREATE VIEW shows it:
// "CREATE ALGORITHM=UNDEFINED DEFINER=`u`@`h` SQL SECURITY DEFINER VIEW `v`
// [(`a`,`b`)] AS <select> [WITH CASCADED CHECK OPTION]". Fed back (after
// DROP VIEW, in the view's database) it recreates the view.
std::string CreateViewText(const views::View& view);

// Whether the account may see the view's definition: its definer, an
// account with SHOW VIEW on it, or one with a global privilege.
bool MaySeeViewDefinition(const IntrospectionContext& ctx, const views::View& view);

// SHOW CREATE VIEW [db.]v: columns View, Create View (NULL for an account
// that may not see the definition), character_set_client,
// collation_connection. Fails with kNoDatabaseSelected, kWrongObject (1347)
// "'db.t' is not VIEW" for a table, kUnknownTable (1146) for neither, or
// kTableAccessDenied (1142) for an account without any privilege on it.
ShowResult ShowCreateView(const IntrospectionContext& ctx, const ShowRequest& req);
// The one row of SHOW CREATE VIEW for `view` (also SHOW CREATE TABLE of a
// view); kTableAccessDenied as above.
ShowResult CreateViewAnswer(const IntrospectionContext& ctx, const views::View& view);

// SHOW COLUMNS / DESCRIBE of a view: its columns as a SELECT reads them,
// no keys, defaults or extras.
ShowResult ViewColumns(const IntrospectionContext& ctx, const views::View& view);

// The names of the views of `db`, by lower-cased name.
std::vector<std::string> ViewNames(std::string_view db);

}  // namespace brenvik::introspection
