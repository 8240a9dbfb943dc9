#pragma once

#include <string_view>

#include "common/status.h"
#include "introspection/introspection.h"
#include "protocol/replies.h"
#include "sql/parser/ast_select.h"

// SELECTs that read the tables of information_schema.
namespace brenvik::introspection {

// Whether `select` reads a table of information_schema: a table of FROM
// (joins and derived tables included, and the arms of a UNION) qualified
// with it, or unqualified while it is the current database `current_db`.
// Names compare without regard to letter case.
bool ReadsInformationSchema(const sql::parser::SelectStatement& select,
                            std::string_view current_db);

// The answer to a SELECT for which ReadsInformationSchema holds: the rows
// of the one table it reads, which only describe objects on which the
// account holds some privilege, then the statement's select list, WHERE,
// DISTINCT, ORDER BY, LIMIT (and a lone COUNT) applied by ctx.executor.
// Fails with kUnknownSchemaTable (1109) "Unknown table '<name>' in
// information_schema", kNotSupportedYet for joins, unions and derived
// tables over these tables and for what the executor cannot yet answer
// (GROUP BY, other aggregates, subqueries), or the evaluation's error.
common::Result<protocol::ResultSet> AnswerInformationSchema(
    const IntrospectionContext& ctx, const sql::parser::SelectStatement& select);

}  // namespace brenvik::introspection
