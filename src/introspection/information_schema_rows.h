#pragma once

#include <vector>

#include "common/status.h"
#include "introspection/introspection.h"
#include "introspection/schema_tables.h"
#include "storage/memory/row.h"

namespace brenvik::introspection {

// The rows of information_schema table `table`, keyed by its column names:
// ENGINES, SCHEMATA, TABLES, COLUMNS, STATISTICS, KEY_COLUMN_USAGE and
// TABLE_CONSTRAINTS describe the engine and the catalog's databases, tables,
// columns and keys on which the session's account holds some privilege (a
// privilege on one table of a database makes the database visible); every
// other table has no rows. Integers are int64 values, texts strings, NULL
// an absent cell. Fails only when the account registry cannot be read.
common::Result<std::vector<storage::memory::Row>> BuildSchemaRows(const IntrospectionContext& ctx,
                                                                  const SchemaTableDef& table);

}  // namespace brenvik::introspection
