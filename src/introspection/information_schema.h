#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "common/status.h"
#include "introspection/introspection.h"
#include "protocol/replies.h"
#include "sql/executor/operators/row_source.h"
#include "sql/executor/param_value.h"
#include "sql/parser/ast_select.h"

// SELECTs that read the tables of information_schema.
namespace brenvik::introspection {

// Whether `select` reads a table of information_schema: a table of FROM
// (joins and derived tables included, and the arms of a UNION) qualified
// with it, or unqualified while it is the current database `current_db`.
// Names compare without regard to letter case.
bool ReadsInformationSchema(const sql::parser::SelectStatement& select,
                            std::string_view current_db);

// The rows of information_schema table `name` as a FROM source (its alias
// applied), built for ctx's account; kUnknownSchemaTable (1109) for a table
// information_schema does not have.
common::Result<std::unique_ptr<sql::executor::operators::RowSource>> SchemaTableSource(
    const IntrospectionContext& ctx, const sql::parser::TableName& name);

// The answer to a SELECT for which ReadsInformationSchema holds: the rows
// of each information_schema table it reads are built (describing only
// objects on which the account holds some privilege) and the whole
// statement runs over them on ctx.executor, joined, filtered, grouped and
// sorted like stored tables, which the other FROM names stay. Fails with
// kUnknownSchemaTable (1109) "Unknown table '<name>' in
// information_schema", kNotSupportedYet for what the executor cannot yet
// answer (derived tables, subqueries; over a table without rows these
// answer no rows), or the executor's error. `params` are the values of the
// statement's "?" placeholders (prepared statements).
common::Result<protocol::ResultSet> AnswerInformationSchema(
    const IntrospectionContext& ctx, const sql::parser::SelectStatement& select,
    std::span<const sql::executor::ParamValue> params = {});

}  // namespace brenvik::introspection
