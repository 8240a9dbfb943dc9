/*
 * Holds the names and column layouts of the information_schema tables as constant data and turns
 * them into the two forms other code needs. A caller gets a table definition from the whole list
 * or by a case-insensitive name lookup, then passes it on to be converted. One conversion yields
 * the column definitions sent to a client, the other the column list of an in-memory table. Both
 * read the same arrays, so an edit to an array changes what clients see and what is stored
 * together. The data is built at compile time and nothing here modifies it, so pointers and spans
 * into it stay valid for the life of the program and concurrent readers need no lock.
 */
#include "introspection/schema_tables.h"

#include "common/ascii.h"
#include "common/charset.h"

namespace brenvik::introspection {
namespace {

// The column lists, one array per table.
constexpr SchemaColumn kEnginesColumns[] = {
    {"Engine", ColumnType::kText, 64, "ENGINE"},
    {"Support", ColumnType::kText, 8, "SUPPORT"},
    {"Comment", ColumnType::kText, 80, "COMMENT"},
};
// SCHEMA_NAME is at index 0 here because no catalog column comes before it, unlike TABLES, where
// the schema name is at index 1. Code that fills rows by position can't share offsets between the
// two.
constexpr SchemaColumn kSchemataColumns[] = {
    {"SCHEMA_NAME", ColumnType::kText, 64},
    {"DEFAULT_CHARACTER_SET_NAME", ColumnType::kText, 32},
    {"DEFAULT_COLLATION_NAME", ColumnType::kText, 32},
};
// Array order is column order: SchemaTableColumns keeps it, so values supplied by position must
// follow it. Inserting a column in the middle shifts the ones after it, for example TABLE_ROWS
// from index 7 to 8. The three date columns use kTime, which is a string type towards the client
// but DATETIME in the in-memory table.
constexpr SchemaColumn kTablesColumns[] = {
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"TABLE_TYPE", ColumnType::kText, 10},
    {"ENGINE", ColumnType::kText, 64},
    {"VERSION", ColumnType::kInt, 20},
    {"ROW_FORMAT", ColumnType::kText, 20},
    {"TABLE_ROWS", ColumnType::kInt, 20},
    {"AVG_ROW_LENGTH", ColumnType::kInt, 20},
    {"DATA_LENGTH", ColumnType::kInt, 20},
    {"MAX_DATA_LENGTH", ColumnType::kInt, 20},
    {"INDEX_LENGTH", ColumnType::kInt, 20},
    {"DATA_FREE", ColumnType::kInt, 20},
    {"AUTO_INCREMENT", ColumnType::kInt, 20},
    {"CREATE_TIME", ColumnType::kTime, 20},
    {"UPDATE_TIME", ColumnType::kTime, 20},
    {"CHECK_TIME", ColumnType::kTime, 20},
    {"TABLE_COLLATION", ColumnType::kText, 64},
    {"CHECKSUM", ColumnType::kInt, 20},
    {"CREATE_OPTIONS", ColumnType::kText, 256},
    {"TABLE_COMMENT", ColumnType::kText, 2048},
};
// The (TABLE_SCHEMA, TABLE_NAME) pair ties a row to its row in TABLES, and both columns have the
// same type and length in the two lists. COLUMN_DEFAULT and COLUMN_TYPE are text, since they hold
// SQL fragments whatever type the described column has. GENERATION_EXPRESSION is kLongText, so it
// goes out as a blob type with the text collation rather than as a VARCHAR.
constexpr SchemaColumn kColumnsColumns[] = {
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"COLUMN_NAME", ColumnType::kText, 64},
    {"ORDINAL_POSITION", ColumnType::kInt, 20},
    {"COLUMN_DEFAULT", ColumnType::kText, 1024},
    {"IS_NULLABLE", ColumnType::kText, 3},
    {"DATA_TYPE", ColumnType::kText, 64},
    {"CHARACTER_MAXIMUM_LENGTH", ColumnType::kInt, 20},
    {"CHARACTER_OCTET_LENGTH", ColumnType::kInt, 20},
    {"NUMERIC_PRECISION", ColumnType::kInt, 20},
    {"NUMERIC_SCALE", ColumnType::kInt, 20},
    {"DATETIME_PRECISION", ColumnType::kInt, 20},
    {"CHARACTER_SET_NAME", ColumnType::kText, 64},
    {"COLLATION_NAME", ColumnType::kText, 64},
    {"COLUMN_TYPE", ColumnType::kText, 1024},
    {"COLUMN_KEY", ColumnType::kText, 3},
    {"EXTRA", ColumnType::kText, 256},
    {"PRIVILEGES", ColumnType::kText, 256},
    {"COLUMN_COMMENT", ColumnType::kText, 1024},
    // Read by dump tools, which ask every column's generation expression.
    {"GENERATION_EXPRESSION", ColumnType::kLongText, 65535},
};
// Describes functions and procedures together, told apart by ROUTINE_TYPE. The columns from
// DATA_TYPE to DTD_IDENTIFIER have the same names, types and lengths as those in
// kParametersColumns, so a change to one of them probably belongs in both lists.
constexpr SchemaColumn kRoutinesColumns[] = {
    {"SPECIFIC_NAME", ColumnType::kText, 64},
    {"ROUTINE_CATALOG", ColumnType::kText, 64},
    {"ROUTINE_SCHEMA", ColumnType::kText, 64},
    {"ROUTINE_NAME", ColumnType::kText, 64},
    {"ROUTINE_TYPE", ColumnType::kText, 9},
    {"DATA_TYPE", ColumnType::kText, 64},
    {"CHARACTER_MAXIMUM_LENGTH", ColumnType::kInt, 20},
    {"CHARACTER_OCTET_LENGTH", ColumnType::kInt, 20},
    {"NUMERIC_PRECISION", ColumnType::kInt, 20},
    {"NUMERIC_SCALE", ColumnType::kInt, 20},
    {"DATETIME_PRECISION", ColumnType::kInt, 20},
    {"CHARACTER_SET_NAME", ColumnType::kText, 64},
    {"COLLATION_NAME", ColumnType::kText, 64},
    {"DTD_IDENTIFIER", ColumnType::kText, 1024},
    {"ROUTINE_BODY", ColumnType::kText, 8},
    {"ROUTINE_DEFINITION", ColumnType::kLongText, 65535},
    {"EXTERNAL_NAME", ColumnType::kText, 64},
    {"EXTERNAL_LANGUAGE", ColumnType::kText, 64},
    {"PARAMETER_STYLE", ColumnType::kText, 8},
    {"IS_DETERMINISTIC", ColumnType::kText, 3},
    {"SQL_DATA_ACCESS", ColumnType::kText, 64},
    {"SQL_PATH", ColumnType::kText, 64},
    {"SECURITY_TYPE", ColumnType::kText, 7},
    {"CREATED", ColumnType::kTime, 20},
    {"LAST_ALTERED", ColumnType::kTime, 20},
    {"SQL_MODE", ColumnType::kText, 256},
    {"ROUTINE_COMMENT", ColumnType::kText, 2048},
    {"DEFINER", ColumnType::kText, 256},
    {"CHARACTER_SET_CLIENT", ColumnType::kText, 64},
    {"COLLATION_CONNECTION", ColumnType::kText, 64},
    {"DATABASE_COLLATION", ColumnType::kText, 64},
};
// Links to ROUTINES through SPECIFIC_SCHEMA and SPECIFIC_NAME, which match ROUTINE_SCHEMA and
// SPECIFIC_NAME there. The schema column has a different name in the two tables, so a join can't
// use the same column name on both sides. ROUTINE_TYPE is needed as well, because a function and a
// procedure in one schema may share a name.
constexpr SchemaColumn kParametersColumns[] = {
    {"SPECIFIC_CATALOG", ColumnType::kText, 64},
    {"SPECIFIC_SCHEMA", ColumnType::kText, 64},
    {"SPECIFIC_NAME", ColumnType::kText, 64},
    {"ORDINAL_POSITION", ColumnType::kInt, 20},
    {"PARAMETER_MODE", ColumnType::kText, 5},
    {"PARAMETER_NAME", ColumnType::kText, 64},
    {"DATA_TYPE", ColumnType::kText, 64},
    {"CHARACTER_MAXIMUM_LENGTH", ColumnType::kInt, 20},
    {"CHARACTER_OCTET_LENGTH", ColumnType::kInt, 20},
    {"NUMERIC_PRECISION", ColumnType::kInt, 20},
    {"NUMERIC_SCALE", ColumnType::kInt, 20},
    {"DATETIME_PRECISION", ColumnType::kInt, 20},
    {"CHARACTER_SET_NAME", ColumnType::kText, 64},
    {"COLLATION_NAME", ColumnType::kText, 64},
    {"DTD_IDENTIFIER", ColumnType::kText, 1024},
    {"ROUTINE_TYPE", ColumnType::kText, 9},
};
// VIEW_DEFINITION is kLongText: its 65535 reaches the client as the column length, while the
// in-memory column becomes a LONGTEXT with no length set. The same holds for the other kLongText
// columns with that length.
constexpr SchemaColumn kViewsColumns[] = {
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"VIEW_DEFINITION", ColumnType::kLongText, 65535},
    {"CHECK_OPTION", ColumnType::kText, 8},
    {"IS_UPDATABLE", ColumnType::kText, 3},
    {"DEFINER", ColumnType::kText, 256},
    {"SECURITY_TYPE", ColumnType::kText, 7},
    {"CHARACTER_SET_CLIENT", ColumnType::kText, 64},
    {"COLLATION_CONNECTION", ColumnType::kText, 64},
};
// The trigger's own schema and the schema of the table it fires on are separate columns,
// TRIGGER_SCHEMA and EVENT_OBJECT_SCHEMA. A filter on the table has to use the EVENT_OBJECT
// columns.
constexpr SchemaColumn kTriggersColumns[] = {
    {"TRIGGER_CATALOG", ColumnType::kText, 64},
    {"TRIGGER_SCHEMA", ColumnType::kText, 64},
    {"TRIGGER_NAME", ColumnType::kText, 64},
    {"EVENT_MANIPULATION", ColumnType::kText, 6},
    {"EVENT_OBJECT_CATALOG", ColumnType::kText, 64},
    {"EVENT_OBJECT_SCHEMA", ColumnType::kText, 64},
    {"EVENT_OBJECT_TABLE", ColumnType::kText, 64},
    {"ACTION_ORDER", ColumnType::kInt, 20},
    {"ACTION_CONDITION", ColumnType::kText, 1024},
    {"ACTION_STATEMENT", ColumnType::kLongText, 65535},
    {"ACTION_ORIENTATION", ColumnType::kText, 9},
    {"ACTION_TIMING", ColumnType::kText, 6},
    {"ACTION_REFERENCE_OLD_TABLE", ColumnType::kText, 64},
    {"ACTION_REFERENCE_NEW_TABLE", ColumnType::kText, 64},
    {"ACTION_REFERENCE_OLD_ROW", ColumnType::kText, 64},
    {"ACTION_REFERENCE_NEW_ROW", ColumnType::kText, 64},
    {"CREATED", ColumnType::kTime, 20},
    {"SQL_MODE", ColumnType::kText, 256},
    {"DEFINER", ColumnType::kText, 256},
    {"CHARACTER_SET_CLIENT", ColumnType::kText, 64},
    {"COLLATION_CONNECTION", ColumnType::kText, 64},
    {"DATABASE_COLLATION", ColumnType::kText, 64},
};
// A row stands for one column of an index, so a two-column index takes two rows, with SEQ_IN_INDEX
// 1 and 2. NON_UNIQUE shows that the length doesn't pick the type: with kInt and length 1 it is
// still a 64-bit integer on the wire and a BIGINT of length 1 in memory, not a TINYINT.
constexpr SchemaColumn kStatisticsColumns[] = {
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"NON_UNIQUE", ColumnType::kInt, 1},
    {"INDEX_SCHEMA", ColumnType::kText, 64},
    {"INDEX_NAME", ColumnType::kText, 64},
    {"SEQ_IN_INDEX", ColumnType::kInt, 20},
    {"COLUMN_NAME", ColumnType::kText, 64},
    {"COLLATION", ColumnType::kText, 1},
    {"CARDINALITY", ColumnType::kInt, 20},
    {"SUB_PART", ColumnType::kInt, 20},
    {"PACKED", ColumnType::kText, 20},
    {"NULLABLE", ColumnType::kText, 3},
    {"INDEX_TYPE", ColumnType::kText, 16},
    {"COMMENT", ColumnType::kText, 256},
    {"INDEX_COMMENT", ColumnType::kText, 1024},
};
// One row per column of a key, so a composite key spans several rows ordered by ORDINAL_POSITION.
// The REFERENCED columns matter to foreign keys; a primary or unique key has no value to put
// there. There is no constraint type here, so a query that needs it joins TABLE_CONSTRAINTS on the
// schema, table and constraint name.
constexpr SchemaColumn kKeyColumnUsageColumns[] = {
    {"CONSTRAINT_CATALOG", ColumnType::kText, 64},
    {"CONSTRAINT_SCHEMA", ColumnType::kText, 64},
    {"CONSTRAINT_NAME", ColumnType::kText, 64},
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"COLUMN_NAME", ColumnType::kText, 64},
    {"ORDINAL_POSITION", ColumnType::kInt, 20},
    {"POSITION_IN_UNIQUE_CONSTRAINT", ColumnType::kInt, 20},
    {"REFERENCED_TABLE_SCHEMA", ColumnType::kText, 64},
    {"REFERENCED_TABLE_NAME", ColumnType::kText, 64},
    {"REFERENCED_COLUMN_NAME", ColumnType::kText, 64},
};
// The size, date and checksum columns repeat those of TABLES but apply to one partition, so a
// table's totals are sums over its rows here. PARTITION_DESCRIPTION is text because a partition's
// bound can be an expression or a list of values, not just a number.
constexpr SchemaColumn kPartitionsColumns[] = {
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"PARTITION_NAME", ColumnType::kText, 64},
    {"SUBPARTITION_NAME", ColumnType::kText, 64},
    {"PARTITION_ORDINAL_POSITION", ColumnType::kInt, 20},
    {"SUBPARTITION_ORDINAL_POSITION", ColumnType::kInt, 20},
    {"PARTITION_METHOD", ColumnType::kText, 64},
    {"SUBPARTITION_METHOD", ColumnType::kText, 64},
    {"PARTITION_EXPRESSION", ColumnType::kText, 1024},
    {"SUBPARTITION_EXPRESSION", ColumnType::kText, 1024},
    {"PARTITION_DESCRIPTION", ColumnType::kText, 1024},
    {"TABLE_ROWS", ColumnType::kInt, 20},
    {"AVG_ROW_LENGTH", ColumnType::kInt, 20},
    {"DATA_LENGTH", ColumnType::kInt, 20},
    {"MAX_DATA_LENGTH", ColumnType::kInt, 20},
    {"INDEX_LENGTH", ColumnType::kInt, 20},
    {"DATA_FREE", ColumnType::kInt, 20},
    {"CREATE_TIME", ColumnType::kTime, 20},
    {"UPDATE_TIME", ColumnType::kTime, 20},
    {"CHECK_TIME", ColumnType::kTime, 20},
    {"CHECKSUM", ColumnType::kInt, 20},
    {"PARTITION_COMMENT", ColumnType::kText, 2048},
    {"NODEGROUP", ColumnType::kInt, 20},
    {"TABLESPACE_NAME", ColumnType::kText, 64},
};
// Describes a foreign key as a whole, with its update and delete rules; the column pairs it links
// are in KEY_COLUMN_USAGE. TABLE_NAME has no schema column beside it, so CONSTRAINT_SCHEMA
// supplies the schema when the two are joined.
constexpr SchemaColumn kReferentialConstraintsColumns[] = {
    {"CONSTRAINT_CATALOG", ColumnType::kText, 64},
    {"CONSTRAINT_SCHEMA", ColumnType::kText, 64},
    {"CONSTRAINT_NAME", ColumnType::kText, 64},
    {"UNIQUE_CONSTRAINT_CATALOG", ColumnType::kText, 64},
    {"UNIQUE_CONSTRAINT_SCHEMA", ColumnType::kText, 64},
    {"UNIQUE_CONSTRAINT_NAME", ColumnType::kText, 64},
    {"MATCH_OPTION", ColumnType::kText, 64},
    {"UPDATE_RULE", ColumnType::kText, 64},
    {"DELETE_RULE", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"REFERENCED_TABLE_NAME", ColumnType::kText, 64},
};
// No table name is among these columns. To find the table a check belongs to, a query joins
// TABLE_CONSTRAINTS on CONSTRAINT_SCHEMA and CONSTRAINT_NAME, which have the same type and length
// in both lists.
constexpr SchemaColumn kCheckConstraintsColumns[] = {
    {"CONSTRAINT_CATALOG", ColumnType::kText, 64},
    {"CONSTRAINT_SCHEMA", ColumnType::kText, 64},
    {"CONSTRAINT_NAME", ColumnType::kText, 64},
    {"CHECK_CLAUSE", ColumnType::kLongText, 65535},
};
// The link between the other constraint tables: it holds the table's name and the kind of
// constraint, which CHECK_CONSTRAINTS and KEY_COLUMN_USAGE leave out.
constexpr SchemaColumn kTableConstraintsColumns[] = {
    {"CONSTRAINT_CATALOG", ColumnType::kText, 64},
    {"CONSTRAINT_SCHEMA", ColumnType::kText, 64},
    {"CONSTRAINT_NAME", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"CONSTRAINT_TYPE", ColumnType::kText, 64},
};
// The four privilege tables form a scale from one column up to the whole server. This one is the
// narrowest; TABLE_PRIVILEGES drops COLUMN_NAME, SCHEMA_PRIVILEGES drops TABLE_NAME too, and
// USER_PRIVILEGES also drops TABLE_SCHEMA. The columns they share keep the same type and length.
constexpr SchemaColumn kColumnPrivilegesColumns[] = {
    {"GRANTEE", ColumnType::kText, 256},
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"COLUMN_NAME", ColumnType::kText, 64},
    {"PRIVILEGE_TYPE", ColumnType::kText, 64},
    {"IS_GRANTABLE", ColumnType::kText, 3},
};
// Same as the column privileges without COLUMN_NAME, so PRIVILEGE_TYPE moves from index 5 to index
// 4.
constexpr SchemaColumn kTablePrivilegesColumns[] = {
    {"GRANTEE", ColumnType::kText, 256},
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"PRIVILEGE_TYPE", ColumnType::kText, 64},
    {"IS_GRANTABLE", ColumnType::kText, 3},
};
// Server-wide grants carry no schema or table. TABLE_CATALOG stays, which puts PRIVILEGE_TYPE at
// index 2.
constexpr SchemaColumn kUserPrivilegesColumns[] = {
    {"GRANTEE", ColumnType::kText, 256},
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"PRIVILEGE_TYPE", ColumnType::kText, 64},
    {"IS_GRANTABLE", ColumnType::kText, 3},
};
// Schema-wide grants, with PRIVILEGE_TYPE at index 3 between the user and table lists.
constexpr SchemaColumn kSchemaPrivilegesColumns[] = {
    {"GRANTEE", ColumnType::kText, 256},
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"PRIVILEGE_TYPE", ColumnType::kText, 64},
    {"IS_GRANTABLE", ColumnType::kText, 3},
};
// EXECUTE_AT serves events that run once, while INTERVAL_VALUE, INTERVAL_FIELD, STARTS and ENDS
// serve recurring ones, so a row leaves one of the two groups without values. INTERVAL_VALUE is
// text because an interval may be compound, such as '1:30' for hours and minutes. ORIGINATOR is
// kLong, a 32-bit integer for the client and an INT in memory, unlike the kInt columns.
constexpr SchemaColumn kEventsColumns[] = {
    {"EVENT_CATALOG", ColumnType::kText, 64},
    {"EVENT_SCHEMA", ColumnType::kText, 64},
    {"EVENT_NAME", ColumnType::kText, 64},
    {"DEFINER", ColumnType::kText, 256},
    {"TIME_ZONE", ColumnType::kText, 64},
    {"EVENT_BODY", ColumnType::kText, 64},
    {"EVENT_DEFINITION", ColumnType::kLongText, 65535},
    {"EVENT_TYPE", ColumnType::kText, 9},
    {"EXECUTE_AT", ColumnType::kTime, 20},
    {"INTERVAL_VALUE", ColumnType::kText, 256},
    {"INTERVAL_FIELD", ColumnType::kText, 18},
    {"SQL_MODE", ColumnType::kText, 8192},
    {"STARTS", ColumnType::kTime, 20},
    {"ENDS", ColumnType::kTime, 20},
    {"STATUS", ColumnType::kText, 18},
    {"ON_COMPLETION", ColumnType::kText, 12},
    {"CREATED", ColumnType::kTime, 20},
    {"LAST_ALTERED", ColumnType::kTime, 20},
    {"LAST_EXECUTED", ColumnType::kTime, 20},
    {"EVENT_COMMENT", ColumnType::kText, 2048},
    {"ORIGINATOR", ColumnType::kLong, 10},
    {"CHARACTER_SET_CLIENT", ColumnType::kText, 64},
    {"COLLATION_CONNECTION", ColumnType::kText, 64},
    {"DATABASE_COLLATION", ColumnType::kText, 64},
};
// The type comes from the second field, not from the column's name: CREATION_TIME and
// LAST_UPDATE_TIME are kTime and become DATETIME in memory, while RECOVER_TIME is kInt and becomes
// a BIGINT.
constexpr SchemaColumn kFilesColumns[] = {
    {"FILE_ID", ColumnType::kInt, 20},
    {"FILE_NAME", ColumnType::kText, 4096},
    {"FILE_TYPE", ColumnType::kText, 20},
    {"TABLESPACE_NAME", ColumnType::kText, 64},
    {"TABLE_CATALOG", ColumnType::kText, 64},
    {"TABLE_SCHEMA", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"LOGFILE_GROUP_NAME", ColumnType::kText, 64},
    {"LOGFILE_GROUP_NUMBER", ColumnType::kInt, 20},
    {"ENGINE", ColumnType::kText, 64},
    {"FULLTEXT_KEYS", ColumnType::kInt, 20},
    {"DELETED_ROWS", ColumnType::kInt, 20},
    {"UPDATE_COUNT", ColumnType::kInt, 20},
    {"FREE_EXTENTS", ColumnType::kInt, 20},
    {"TOTAL_EXTENTS", ColumnType::kInt, 20},
    {"EXTENT_SIZE", ColumnType::kInt, 20},
    {"INITIAL_SIZE", ColumnType::kInt, 20},
    {"MAXIMUM_SIZE", ColumnType::kInt, 20},
    {"AUTOEXTEND_SIZE", ColumnType::kInt, 20},
    {"CREATION_TIME", ColumnType::kTime, 20},
    {"LAST_UPDATE_TIME", ColumnType::kTime, 20},
    {"LAST_ACCESS_TIME", ColumnType::kTime, 20},
    {"RECOVER_TIME", ColumnType::kInt, 20},
    {"TRANSACTION_COUNTER", ColumnType::kInt, 20},
    {"VERSION", ColumnType::kInt, 20},
    {"ROW_FORMAT", ColumnType::kText, 10},
    {"TABLE_ROWS", ColumnType::kInt, 20},
    {"AVG_ROW_LENGTH", ColumnType::kInt, 20},
    {"DATA_LENGTH", ColumnType::kInt, 20},
    {"MAX_DATA_LENGTH", ColumnType::kInt, 20},
    {"INDEX_LENGTH", ColumnType::kInt, 20},
    {"DATA_FREE", ColumnType::kInt, 20},
    {"CREATE_TIME", ColumnType::kTime, 20},
    {"UPDATE_TIME", ColumnType::kTime, 20},
    {"CHECK_TIME", ColumnType::kTime, 20},
    {"CHECKSUM", ColumnType::kInt, 20},
    {"STATUS", ColumnType::kText, 20},
    {"EXTRA", ColumnType::kText, 255},
};
// ID and TIME differ in width on purpose of type, not of length: ID is kInt, a 64-bit integer, and
// TIME is kLong, a 32-bit one. INFO holds statement text, so it is kLongText and isn't held to a
// VARCHAR length.
constexpr SchemaColumn kProcesslistColumns[] = {
    {"ID", ColumnType::kInt, 21},
    {"USER", ColumnType::kText, 32},
    {"HOST", ColumnType::kText, 261},
    {"DB", ColumnType::kText, 64},
    {"COMMAND", ColumnType::kText, 16},
    {"TIME", ColumnType::kLong, 7},
    {"STATE", ColumnType::kText, 64},
    {"INFO", ColumnType::kLongText, 65535},
};
// QUERY_ID and SEQ together identify a row: a profiled statement has several rows, one per step,
// and SEQ puts the steps in order.
constexpr SchemaColumn kProfilingColumns[] = {
    {"QUERY_ID", ColumnType::kInt, 20},
    {"SEQ", ColumnType::kInt, 20},
    {"STATE", ColumnType::kText, 30},
    {"DURATION", ColumnType::kTime, 20},
    {"CPU_USER", ColumnType::kTime, 20},
    {"CPU_SYSTEM", ColumnType::kTime, 20},
    {"CONTEXT_VOLUNTARY", ColumnType::kInt, 20},
    {"CONTEXT_INVOLUNTARY", ColumnType::kInt, 20},
    {"BLOCK_OPS_IN", ColumnType::kInt, 20},
    {"BLOCK_OPS_OUT", ColumnType::kInt, 20},
    {"MESSAGES_SENT", ColumnType::kInt, 20},
    {"MESSAGES_RECEIVED", ColumnType::kInt, 20},
    {"PAGE_FAULTS_MAJOR", ColumnType::kInt, 20},
    {"PAGE_FAULTS_MINOR", ColumnType::kInt, 20},
    {"SWAPS", ColumnType::kInt, 20},
    {"SOURCE_FUNCTION", ColumnType::kText, 30},
    {"SOURCE_FILE", ColumnType::kText, 20},
    {"SOURCE_LINE", ColumnType::kInt, 20},
};
// QUERY and TRACE are given length 0, and that zero is sent to the client as the column length. It
// has no effect on the in-memory table, since SchemaTableColumns ignores the length of a kLongText
// column. INSUFFICIENT_PRIVILEGES is a flag held as kTiny.
constexpr SchemaColumn kOptimizerTraceColumns[] = {
    {"QUERY", ColumnType::kLongText, 0},
    {"TRACE", ColumnType::kLongText, 0},
    {"MISSING_BYTES_BEYOND_MAX_MEM_SIZE", ColumnType::kInt, 20},
    {"INSUFFICIENT_PRIVILEGES", ColumnType::kTiny, 1},
};
// LOCK_ID and LOCK_TRX_ID have the same types and lengths as the columns that refer to them in
// INNODB_LOCK_WAITS and INNODB_TRX. Keep these lengths equal, or an identifier that fits one table
// may not fit another. LOCK_SPACE, LOCK_PAGE and LOCK_REC locate a record, so they have no meaning
// for a table lock.
constexpr SchemaColumn kInnodbLocksColumns[] = {
    {"LOCK_ID", ColumnType::kText, 81},
    {"LOCK_TRX_ID", ColumnType::kText, 18},
    {"LOCK_MODE", ColumnType::kText, 32},
    {"LOCK_TYPE", ColumnType::kText, 32},
    {"LOCK_TABLE", ColumnType::kText, 1024},
    {"LOCK_INDEX", ColumnType::kText, 1024},
    {"LOCK_SPACE", ColumnType::kInt, 20},
    {"LOCK_PAGE", ColumnType::kInt, 20},
    {"LOCK_REC", ColumnType::kInt, 20},
    {"LOCK_DATA", ColumnType::kText, 8192},
};
// Pairs a waiting transaction with one that blocks it. A transaction blocked by two others takes
// two rows. The lock ids lead to INNODB_LOCKS and the transaction ids to INNODB_TRX.
constexpr SchemaColumn kInnodbLockWaitsColumns[] = {
    {"REQUESTING_TRX_ID", ColumnType::kText, 18},
    {"REQUESTED_LOCK_ID", ColumnType::kText, 81},
    {"BLOCKING_TRX_ID", ColumnType::kText, 18},
    {"BLOCKING_LOCK_ID", ColumnType::kText, 81},
};
// TRX_REQUESTED_LOCK_ID and TRX_WAIT_STARTED apply to a transaction that is waiting for a lock.
// The date columns have length 19 here and 20 in TABLES; the difference shows in the client's
// column definition alone, because a DATETIME column in memory gets no length.
constexpr SchemaColumn kInnodbTrxColumns[] = {
    {"TRX_ID", ColumnType::kText, 18},
    {"TRX_WEIGHT", ColumnType::kInt, 20},
    {"TRX_STATE", ColumnType::kText, 64},
    {"TRX_STARTED", ColumnType::kTime, 19},
    {"TRX_REQUESTED_LOCK_ID", ColumnType::kText, 81},
    {"TRX_WAIT_STARTED", ColumnType::kTime, 19},
    {"TRX_MYSQL_THREAD_ID", ColumnType::kInt, 20},
    {"TRX_QUERY", ColumnType::kText, 1024},
    {"TRX_OPERATION_STATE", ColumnType::kText, 64},
    {"TRX_TABLES_IN_USE", ColumnType::kInt, 20},
    {"TRX_TABLES_LOCKED", ColumnType::kInt, 20},
    {"TRX_LOCK_STRUCTS", ColumnType::kInt, 20},
    {"TRX_LOCK_MEMORY_BYTES", ColumnType::kInt, 20},
    {"TRX_ROWS_LOCKED", ColumnType::kInt, 20},
    {"TRX_ROWS_MODIFIED", ColumnType::kInt, 20},
    {"TRX_CONCURRENCY_TICKETS", ColumnType::kInt, 20},
    {"TRX_ISOLATION_LEVEL", ColumnType::kText, 16},
    {"TRX_UNIQUE_CHECKS", ColumnType::kTiny, 1},
    {"TRX_FOREIGN_KEY_CHECKS", ColumnType::kTiny, 1},
    {"TRX_LAST_FOREIGN_KEY_ERROR", ColumnType::kText, 256},
    {"TRX_ADAPTIVE_HASH_LATCHED", ColumnType::kTiny, 1},
    {"TRX_ADAPTIVE_HASH_FIELDS", ColumnType::kTiny, 1},
};
// Counts compression work by page size. INNODB_CMP_PER_INDEX has the same five counters but keys
// them by database, table and index instead of by PAGE_SIZE.
constexpr SchemaColumn kInnodbCmpColumns[] = {
    {"PAGE_SIZE", ColumnType::kInt, 20},
    {"COMPRESS_OPS", ColumnType::kInt, 20},
    {"COMPRESS_OPS_OK", ColumnType::kInt, 20},
    {"COMPRESS_TIME", ColumnType::kInt, 20},
    {"UNCOMPRESS_OPS", ColumnType::kInt, 20},
    {"UNCOMPRESS_TIME", ColumnType::kInt, 20},
};
// The three name columns come first, so the counters start at index 3 here and at index 1 in
// INNODB_CMP.
constexpr SchemaColumn kInnodbCmpPerIndexColumns[] = {
    {"DATABASE_NAME", ColumnType::kText, 64},
    {"TABLE_NAME", ColumnType::kText, 64},
    {"INDEX_NAME", ColumnType::kText, 64},
    {"COMPRESS_OPS", ColumnType::kInt, 20},
    {"COMPRESS_OPS_OK", ColumnType::kInt, 20},
    {"COMPRESS_TIME", ColumnType::kInt, 20},
    {"UNCOMPRESS_OPS", ColumnType::kInt, 20},
    {"UNCOMPRESS_TIME", ColumnType::kInt, 20},
};
// TABLE_NAME and INDEX_NAME allow 1024 characters, against 64 for the names in TABLES and
// STATISTICS, so code that copies between these tables can't assume equal lengths.
constexpr SchemaColumn kInnodbBufferPageColumns[] = {
    {"POOL_ID", ColumnType::kInt, 20},
    {"BLOCK_ID", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"PAGE_NUMBER", ColumnType::kInt, 20},
    {"PAGE_TYPE", ColumnType::kText, 64},
    {"FLUSH_TYPE", ColumnType::kInt, 20},
    {"FIX_COUNT", ColumnType::kInt, 20},
    {"IS_HASHED", ColumnType::kText, 3},
    {"NEWEST_MODIFICATION", ColumnType::kInt, 20},
    {"OLDEST_MODIFICATION", ColumnType::kInt, 20},
    {"ACCESS_TIME", ColumnType::kInt, 20},
    {"TABLE_NAME", ColumnType::kText, 1024},
    {"INDEX_NAME", ColumnType::kText, 1024},
    {"NUMBER_RECORDS", ColumnType::kInt, 20},
    {"DATA_SIZE", ColumnType::kInt, 20},
    {"COMPRESSED_SIZE", ColumnType::kInt, 20},
    {"PAGE_STATE", ColumnType::kText, 64},
    {"IO_FIX", ColumnType::kText, 64},
    {"IS_OLD", ColumnType::kText, 3},
    {"FREE_PAGE_CLOCK", ColumnType::kInt, 20},
};
// Follows kInnodbBufferPageColumns with two differences: LRU_POSITION replaces BLOCK_ID at index
// 1, and FREE_PAGE_CLOCK at the end is absent. Indexes 2 to 18 therefore mean the same in both
// lists, and a change to one of those columns needs making twice.
constexpr SchemaColumn kInnodbBufferPageLruColumns[] = {
    {"POOL_ID", ColumnType::kInt, 20},
    {"LRU_POSITION", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"PAGE_NUMBER", ColumnType::kInt, 20},
    {"PAGE_TYPE", ColumnType::kText, 64},
    {"FLUSH_TYPE", ColumnType::kInt, 20},
    {"FIX_COUNT", ColumnType::kInt, 20},
    {"IS_HASHED", ColumnType::kText, 3},
    {"NEWEST_MODIFICATION", ColumnType::kInt, 20},
    {"OLDEST_MODIFICATION", ColumnType::kInt, 20},
    {"ACCESS_TIME", ColumnType::kInt, 20},
    {"TABLE_NAME", ColumnType::kText, 1024},
    {"INDEX_NAME", ColumnType::kText, 1024},
    {"NUMBER_RECORDS", ColumnType::kInt, 20},
    {"DATA_SIZE", ColumnType::kInt, 20},
    {"COMPRESSED_SIZE", ColumnType::kInt, 20},
    {"PAGE_STATE", ColumnType::kText, 64},
    {"IO_FIX", ColumnType::kText, 64},
    {"IS_OLD", ColumnType::kText, 3},
};
// The columns are 64-bit integers throughout, the rates included, so a rate of 0.4 per second
// can't be shown as a fraction.
constexpr SchemaColumn kInnodbBufferPoolStatsColumns[] = {
    {"POOL_ID", ColumnType::kInt, 20},
    {"POOL_SIZE", ColumnType::kInt, 20},
    {"FREE_BUFFERS", ColumnType::kInt, 20},
    {"DATABASE_PAGES", ColumnType::kInt, 20},
    {"OLD_DATABASE_PAGES", ColumnType::kInt, 20},
    {"MODIFIED_DATABASE_PAGES", ColumnType::kInt, 20},
    {"PENDING_READS", ColumnType::kInt, 20},
    {"PENDING_WRITES_LRU", ColumnType::kInt, 20},
    {"PENDING_WRITES_LIST", ColumnType::kInt, 20},
    {"PENDING_WRITES_FLUSH", ColumnType::kInt, 20},
    {"PAGE_MADE_YOUNG", ColumnType::kInt, 20},
    {"PAGE_NOT_MADE_YOUNG", ColumnType::kInt, 20},
    {"PAGES_READ", ColumnType::kInt, 20},
    {"PAGES_CREATED", ColumnType::kInt, 20},
    {"PAGES_WRITTEN", ColumnType::kInt, 20},
    {"DATA_READS", ColumnType::kInt, 20},
    {"DATA_WRITES", ColumnType::kInt, 20},
    {"PAGES_MADE_YOUNG_RATE", ColumnType::kInt, 20},
    {"PAGES_NOT_MADE_YOUNG_RATE", ColumnType::kInt, 20},
    {"READS_PER_SECOND", ColumnType::kInt, 20},
    {"WRITES_PER_SECOND", ColumnType::kInt, 20},
};
// TIME_ENABLED, TIME_DISABLED and TIME_RESET are kText, not kTime. They go out with the text
// collation and become VARCHAR of length 19 in memory, so they compare as strings there, not as
// dates. TIME_ELAPSED is a plain integer.
constexpr SchemaColumn kInnodbMetricsColumns[] = {
    {"NAME", ColumnType::kText, 192},
    {"SUBSYSTEM", ColumnType::kText, 192},
    {"COUNT", ColumnType::kInt, 20},
    {"MAX_COUNT", ColumnType::kInt, 20},
    {"MIN_COUNT", ColumnType::kInt, 20},
    {"AVG_COUNT", ColumnType::kInt, 20},
    {"COUNT_RESET", ColumnType::kInt, 20},
    {"MAX_COUNT_RESET", ColumnType::kInt, 20},
    {"MIN_COUNT_RESET", ColumnType::kInt, 20},
    {"AVG_COUNT_RESET", ColumnType::kInt, 20},
    {"TIME_ENABLED", ColumnType::kText, 19},
    {"TIME_DISABLED", ColumnType::kText, 19},
    {"TIME_ELAPSED", ColumnType::kInt, 20},
    {"TIME_RESET", ColumnType::kText, 19},
    {"STATUS", ColumnType::kText, 192},
    {"TYPE", ColumnType::kText, 192},
    {"COMMENT", ColumnType::kText, 1024},
};
constexpr SchemaColumn kInnodbFtConfigColumns[] = {
    {"KEY", ColumnType::kText, 192},
    {"VALUE", ColumnType::kText, 192},
};
// The name "value" is lower case, and both conversions copy a column's name exactly as written
// here, so that is the spelling a client sees.
constexpr SchemaColumn kInnodbFtDefaultStopwordColumns[] = {
    {"value", ColumnType::kText, 18},
};
// Same columns as INNODB_FT_INDEX_CACHE. They are two arrays, so a change to one doesn't reach the
// other.
constexpr SchemaColumn kInnodbFtIndexTableColumns[] = {
    {"WORD", ColumnType::kText, 384},
    {"FIRST_DOC_ID", ColumnType::kInt, 20},
    {"LAST_DOC_ID", ColumnType::kInt, 20},
    {"DOC_COUNT", ColumnType::kInt, 20},
    {"DELETE_COUNT", ColumnType::kInt, 20},
};
constexpr SchemaColumn kInnodbFtIndexCacheColumns[] = {
    {"WORD", ColumnType::kText, 384},
    {"FIRST_DOC_ID", ColumnType::kInt, 20},
    {"LAST_DOC_ID", ColumnType::kInt, 20},
    {"DOC_COUNT", ColumnType::kInt, 20},
    {"DELETE_COUNT", ColumnType::kInt, 20},
};
// TABLE_ID is the key that INNODB_SYS_COLUMNS, INNODB_SYS_INDEXES, INNODB_SYS_TABLESTATS and
// INNODB_SYS_VIRTUAL refer back to, and SPACE leads to INNODB_SYS_TABLESPACES.
constexpr SchemaColumn kInnodbSysTablesColumns[] = {
    {"TABLE_ID", ColumnType::kInt, 20},
    {"NAME", ColumnType::kText, 192},
    {"FLAG", ColumnType::kInt, 20},
    {"N_COLS", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"FILE_FORMAT", ColumnType::kText, 10},
    {"ROW_FORMAT", ColumnType::kText, 22},
    {"ZIP_PAGE_SIZE", ColumnType::kInt, 20},
    {"SPACE_TYPE", ColumnType::kText, 20},
};
constexpr SchemaColumn kInnodbSysColumnsColumns[] = {
    {"TABLE_ID", ColumnType::kInt, 20},
    {"NAME", ColumnType::kText, 192},
    {"POS", ColumnType::kInt, 20},
    {"MTYPE", ColumnType::kInt, 20},
    {"PRTYPE", ColumnType::kInt, 20},
    {"LEN", ColumnType::kInt, 20},
};
// Two links run through this table: TABLE_ID goes up to INNODB_SYS_TABLES, and INDEX_ID is what
// INNODB_SYS_FIELDS uses to name the index a field belongs to.
constexpr SchemaColumn kInnodbSysIndexesColumns[] = {
    {"INDEX_ID", ColumnType::kInt, 20},
    {"NAME", ColumnType::kText, 192},
    {"TABLE_ID", ColumnType::kInt, 20},
    {"TYPE", ColumnType::kInt, 20},
    {"N_FIELDS", ColumnType::kInt, 20},
    {"PAGE_NO", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"MERGE_THRESHOLD", ColumnType::kInt, 20},
};
constexpr SchemaColumn kInnodbSysFieldsColumns[] = {
    {"INDEX_ID", ColumnType::kInt, 20},
    {"NAME", ColumnType::kText, 192},
    {"POS", ColumnType::kInt, 20},
};
// ID joins to ID in INNODB_SYS_FOREIGN_COLS, which holds the column pairs. A foreign key over two
// columns has one row here and two rows there, told apart by POS.
constexpr SchemaColumn kInnodbSysForeignColumns[] = {
    {"ID", ColumnType::kText, 192},
    {"FOR_NAME", ColumnType::kText, 192},
    {"REF_NAME", ColumnType::kText, 192},
    {"N_COLS", ColumnType::kInt, 20},
    {"TYPE", ColumnType::kInt, 20},
};
constexpr SchemaColumn kInnodbSysForeignColsColumns[] = {
    {"ID", ColumnType::kText, 192},
    {"FOR_COL_NAME", ColumnType::kText, 192},
    {"REF_COL_NAME", ColumnType::kText, 192},
    {"POS", ColumnType::kInt, 20},
};
// SPACE joins to INNODB_SYS_DATAFILES, which gives the path of the tablespace's file.
constexpr SchemaColumn kInnodbSysTablespacesColumns[] = {
    {"SPACE", ColumnType::kInt, 20},
    {"NAME", ColumnType::kText, 192},
    {"FLAG", ColumnType::kInt, 20},
    {"FILE_FORMAT", ColumnType::kText, 10},
    {"ROW_FORMAT", ColumnType::kText, 22},
    {"PAGE_SIZE", ColumnType::kInt, 20},
    {"ZIP_PAGE_SIZE", ColumnType::kInt, 20},
    {"SPACE_TYPE", ColumnType::kText, 20},
};
constexpr SchemaColumn kInnodbSysTablestatsColumns[] = {
    {"TABLE_ID", ColumnType::kInt, 20},
    {"NAME", ColumnType::kText, 192},
    {"STATS_INITIALIZED", ColumnType::kText, 3},
    {"NUM_ROWS", ColumnType::kInt, 20},
    {"CLUST_INDEX_SIZE", ColumnType::kInt, 20},
    {"OTHER_INDEX_SIZE", ColumnType::kInt, 20},
    {"MODIFIED_COUNTER", ColumnType::kInt, 20},
    {"AUTOINC", ColumnType::kInt, 20},
    {"REF_COUNT", ColumnType::kInt, 20},
};
// Maps a virtual generated column to the columns it is computed from, so a column built from two
// others takes two rows with the same TABLE_ID and POS.
constexpr SchemaColumn kInnodbSysVirtualColumns[] = {
    {"TABLE_ID", ColumnType::kInt, 20},
    {"POS", ColumnType::kInt, 20},
    {"BASE_POS", ColumnType::kInt, 20},
};
constexpr SchemaColumn kInnodbSysDatafilesColumns[] = {
    {"SPACE", ColumnType::kInt, 20},
    {"PATH", ColumnType::kText, 4000},
};
// The four STATUS and VARIABLES tables share this name and value layout, each with its own array.
// VARIABLE_VALUE is text even for counters, so a query has to cast it before comparing
// numerically: as strings, '9' sorts after '10'.
constexpr SchemaColumn kGlobalStatusColumns[] = {
    {"VARIABLE_NAME", ColumnType::kText, 64},
    {"VARIABLE_VALUE", ColumnType::kText, 1024},
};
constexpr SchemaColumn kGlobalVariablesColumns[] = {
    {"VARIABLE_NAME", ColumnType::kText, 64},
    {"VARIABLE_VALUE", ColumnType::kText, 1024},
};
constexpr SchemaColumn kSessionStatusColumns[] = {
    {"VARIABLE_NAME", ColumnType::kText, 64},
    {"VARIABLE_VALUE", ColumnType::kText, 1024},
};
constexpr SchemaColumn kSessionVariablesColumns[] = {
    {"VARIABLE_NAME", ColumnType::kText, 64},
    {"VARIABLE_VALUE", ColumnType::kText, 1024},
};
constexpr SchemaColumn kInnodbTempTableInfoColumns[] = {
    {"TABLE_ID", ColumnType::kInt, 20},
    {"NAME", ColumnType::kText, 192},
    {"N_COLS", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"PER_TABLE_TABLESPACE", ColumnType::kText, 3},
    {"IS_COMPRESSED", ColumnType::kText, 3},
};
// Repeated column for column in kInnodbCmpmemResetColumns, so the two need to be edited together
// to stay alike.
constexpr SchemaColumn kInnodbCmpmemColumns[] = {
    {"PAGE_SIZE", ColumnType::kInt, 20},
    {"BUFFER_POOL_INSTANCE", ColumnType::kInt, 20},
    {"PAGES_USED", ColumnType::kInt, 20},
    {"PAGES_FREE", ColumnType::kInt, 20},
    {"RELOCATION_OPS", ColumnType::kInt, 20},
    {"RELOCATION_TIME", ColumnType::kInt, 20},
};
// Not the layout of INNODB_CMP_PER_INDEX: the names have length 192 rather than 64, and
// UNCOMPRESS_OPS is at index 5 rather than 6. Code that fills one table by position can't be
// reused for the other.
constexpr SchemaColumn kInnodbCmpPerIndexResetColumns[] = {
    {"DATABASE_NAME", ColumnType::kText, 192},
    {"TABLE_NAME", ColumnType::kText, 192},
    {"INDEX_NAME", ColumnType::kText, 192},
    {"COMPRESS_OPS", ColumnType::kInt, 20},
    {"COMPRESS_OPS_OK", ColumnType::kInt, 20},
    {"UNCOMPRESS_OPS", ColumnType::kInt, 20},
};
constexpr SchemaColumn kInnodbCmpmemResetColumns[] = {
    {"PAGE_SIZE", ColumnType::kInt, 20},
    {"BUFFER_POOL_INSTANCE", ColumnType::kInt, 20},
    {"PAGES_USED", ColumnType::kInt, 20},
    {"PAGES_FREE", ColumnType::kInt, 20},
    {"RELOCATION_OPS", ColumnType::kInt, 20},
    {"RELOCATION_TIME", ColumnType::kInt, 20},
};
// FLUSH_TYPE is text here but an integer in INNODB_BUFFER_PAGE, so a value taken from one needs
// converting for the other.
constexpr SchemaColumn kInnodbBufferPoolPagesColumns[] = {
    {"POOL_ID", ColumnType::kInt, 20},
    {"BLOCK_ID", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"PAGE_NUMBER", ColumnType::kInt, 20},
    {"PAGE_TYPE", ColumnType::kText, 64},
    {"FLUSH_TYPE", ColumnType::kText, 64},
    {"FIX_COUNT", ColumnType::kInt, 20},
    {"IS_HASHED", ColumnType::kText, 3},
    {"NEWEST_MODIFICATION", ColumnType::kInt, 20},
    {"OLDEST_MODIFICATION", ColumnType::kInt, 20},
};
// PAGE_SIZE is at index 1, so the columns after it don't line up with those of
// INNODB_BUFFER_POOL_STATS: FREE_BUFFERS is at index 3 here and at index 2 there.
constexpr SchemaColumn kInnodbBufferPoolStatsResetColumns[] = {
    {"POOL_ID", ColumnType::kInt, 20},
    {"PAGE_SIZE", ColumnType::kInt, 20},
    {"BUF_POOL_SIZE", ColumnType::kInt, 20},
    {"FREE_BUFFERS", ColumnType::kInt, 20},
    {"DATABASE_PAGES", ColumnType::kInt, 20},
    {"OLD_DATABASE_PAGES", ColumnType::kInt, 20},
    {"MODIFIED_DATABASE_PAGES", ColumnType::kInt, 20},
    {"PENDING_DECOMPRESS", ColumnType::kInt, 20},
    {"PENDING_FLUSH_LRU", ColumnType::kInt, 20},
    {"PENDING_FLUSH_LIST", ColumnType::kInt, 20},
    {"PAGES_MADE_YOUNG", ColumnType::kInt, 20},
    {"PAGES_NOT_MADE_YOUNG", ColumnType::kInt, 20},
    {"PAGES_MADE_YOUNG_RATE", ColumnType::kInt, 20},
    {"PAGES_NOT_MADE_YOUNG_RATE", ColumnType::kInt, 20},
};
constexpr SchemaColumn kInnodbBufferPoolPagesBlobColumns[] = {
    {"POOL_ID", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"PAGE_NUMBER", ColumnType::kInt, 20},
    {"PAGE_TYPE", ColumnType::kText, 64},
    {"IS_HASHED", ColumnType::kText, 3},
};
constexpr SchemaColumn kInnodbBufferPoolPagesIndexColumns[] = {
    {"POOL_ID", ColumnType::kInt, 20},
    {"SPACE", ColumnType::kInt, 20},
    {"PAGE_NUMBER", ColumnType::kInt, 20},
    {"INDEX_NAME", ColumnType::kText, 192},
    {"PAGE_TYPE", ColumnType::kText, 64},
    {"IS_HASHED", ColumnType::kText, 3},
};
// The registry the lookups read. An array above has no effect until it is named here, and its
// entry stores a view of the array along with the table's name. This order is the order
// SchemaTables reports. Names must stay distinct without regard to case, because FindSchemaTable
// stops at the first match and a later duplicate would be unreachable by name.
constexpr SchemaTableDef kTableDefs[] = {
    {"ENGINES", kEnginesColumns},
    {"SCHEMATA", kSchemataColumns},
    {"TABLES", kTablesColumns},
    {"COLUMNS", kColumnsColumns},
    {"ROUTINES", kRoutinesColumns},
    {"PARAMETERS", kParametersColumns},
    {"VIEWS", kViewsColumns},
    {"TRIGGERS", kTriggersColumns},
    {"STATISTICS", kStatisticsColumns},
    {"KEY_COLUMN_USAGE", kKeyColumnUsageColumns},
    {"PARTITIONS", kPartitionsColumns},
    {"REFERENTIAL_CONSTRAINTS", kReferentialConstraintsColumns},
    {"CHECK_CONSTRAINTS", kCheckConstraintsColumns},
    {"TABLE_CONSTRAINTS", kTableConstraintsColumns},
    {"COLUMN_PRIVILEGES", kColumnPrivilegesColumns},
    {"TABLE_PRIVILEGES", kTablePrivilegesColumns},
    {"USER_PRIVILEGES", kUserPrivilegesColumns},
    {"SCHEMA_PRIVILEGES", kSchemaPrivilegesColumns},
    {"EVENTS", kEventsColumns},
    {"FILES", kFilesColumns},
    {"PROCESSLIST", kProcesslistColumns},
    {"PROFILING", kProfilingColumns},
    {"OPTIMIZER_TRACE", kOptimizerTraceColumns},
    {"INNODB_LOCKS", kInnodbLocksColumns},
    {"INNODB_LOCK_WAITS", kInnodbLockWaitsColumns},
    {"INNODB_TRX", kInnodbTrxColumns},
    {"INNODB_CMP", kInnodbCmpColumns},
    {"INNODB_CMP_PER_INDEX", kInnodbCmpPerIndexColumns},
    {"INNODB_BUFFER_PAGE", kInnodbBufferPageColumns},
    {"INNODB_BUFFER_PAGE_LRU", kInnodbBufferPageLruColumns},
    {"INNODB_BUFFER_POOL_STATS", kInnodbBufferPoolStatsColumns},
    {"INNODB_METRICS", kInnodbMetricsColumns},
    {"INNODB_FT_CONFIG", kInnodbFtConfigColumns},
    {"INNODB_FT_DEFAULT_STOPWORD", kInnodbFtDefaultStopwordColumns},
    {"INNODB_FT_INDEX_TABLE", kInnodbFtIndexTableColumns},
    {"INNODB_FT_INDEX_CACHE", kInnodbFtIndexCacheColumns},
    {"INNODB_SYS_TABLES", kInnodbSysTablesColumns},
    {"INNODB_SYS_COLUMNS", kInnodbSysColumnsColumns},
    {"INNODB_SYS_INDEXES", kInnodbSysIndexesColumns},
    {"INNODB_SYS_FIELDS", kInnodbSysFieldsColumns},
    {"INNODB_SYS_FOREIGN", kInnodbSysForeignColumns},
    {"INNODB_SYS_FOREIGN_COLS", kInnodbSysForeignColsColumns},
    {"INNODB_SYS_TABLESPACES", kInnodbSysTablespacesColumns},
    {"INNODB_SYS_TABLESTATS", kInnodbSysTablestatsColumns},
    {"INNODB_SYS_VIRTUAL", kInnodbSysVirtualColumns},
    {"INNODB_SYS_DATAFILES", kInnodbSysDatafilesColumns},
    {"GLOBAL_STATUS", kGlobalStatusColumns},
    {"GLOBAL_VARIABLES", kGlobalVariablesColumns},
    {"SESSION_STATUS", kSessionStatusColumns},
    {"SESSION_VARIABLES", kSessionVariablesColumns},
    {"INNODB_TEMP_TABLE_INFO", kInnodbTempTableInfoColumns},
    {"INNODB_CMPMEM", kInnodbCmpmemColumns},
    {"INNODB_CMP_PER_INDEX_RESET", kInnodbCmpPerIndexResetColumns},
    {"INNODB_CMPMEM_RESET", kInnodbCmpmemResetColumns},
    {"INNODB_BUFFER_POOL_PAGES", kInnodbBufferPoolPagesColumns},
    {"INNODB_BUFFER_POOL_STATS_RESET", kInnodbBufferPoolStatsResetColumns},
    {"INNODB_BUFFER_POOL_PAGES_BLOB", kInnodbBufferPoolPagesBlobColumns},
    {"INNODB_BUFFER_POOL_PAGES_INDEX", kInnodbBufferPoolPagesIndexColumns},
};

}  // namespace

// Returns a view of the registry without copying it. The caller owns nothing and may keep the span
// or pointers to its elements, since the array has static storage.
std::span<const SchemaTableDef> SchemaTables() { return kTableDefs; }

// Scans the registry from the start and compares names without regard to case, so "tables",
// "Tables" and "TABLES" find the same entry. The argument is the bare table name:
// "information_schema.tables" matches nothing. An unknown name gives null, which callers must
// check before they pass the result to the conversions below, as those take a reference.
const SchemaTableDef* FindSchemaTable(std::string_view name) {
  // Bound by reference because the address of t is returned. With a copy, the pointer would refer
  // to a local that is gone once the loop ends.
  for (const SchemaTableDef& t : kTableDefs) {
    if (common::EqualsIgnoreCase(t.name, name)) return &t;
  }
  return nullptr;
}

// Builds the definition of one result column as the client receives it. The caller passes the
// table a column belongs to, since a SchemaColumn doesn't know its table and nothing here checks
// that the two match. Compare SchemaTableColumns, which maps the same types for storage: a kTime
// column is a string here and a DATETIME there.
protocol::ColumnDefinition SchemaColumnDefinition(const SchemaTableDef& table,
                                                  const SchemaColumn& column) {
  protocol::ColumnDefinition c;
  c.schema = "information_schema";
  // Both names take the registry's spelling, so a query written against "tables" still reports
  // TABLES. No alias is applied; a caller that has one must overwrite table and leave org_table.
  c.table = c.org_table = std::string(table.name);
  c.name = std::string(column.name);
  // An empty org_name means the column has the same original name as its display name. ENGINES
  // sets it: its first column has name "Engine" and org_name "ENGINE". In SCHEMATA it is left out,
  // so SCHEMA_NAME is used for both.
  c.org_name = std::string(column.org_name.empty() ? column.name : column.org_name);
  c.column_length = column.length;
  // Picks the protocol type and the collation together, as a client needs both to read a value:
  // string types with the binary collation are taken as bytes, with a text collation as
  // characters. There is no default branch, so a new ColumnType needs a case here and in
  // SchemaTableColumns, or the type and collation keep their initial values.
  switch (column.type) {
    case ColumnType::kText:
      c.type = protocol::kTypeVarString;
      c.character_set = common::kCollationId;
      break;
    case ColumnType::kLongText:
      // The protocol uses blob types for long text as well. The text collation set on the next
      // line is what tells the client that the value is characters and not binary data.
      c.type = protocol::kTypeBlob;
      c.character_set = common::kCollationId;
      break;
    case ColumnType::kInt:
      // Numbers report the binary collation because no character set applies to them.
      c.type = protocol::kTypeLongLong;
      c.character_set = common::kBinaryCollationId;
      break;
    case ColumnType::kTime:
      // Dates are sent under a string type, so a client library hands them over as text rather
      // than as a date value. The binary collation is what sets them apart from kText columns on
      // the wire.
      c.type = protocol::kTypeVarString;
      c.character_set = common::kBinaryCollationId;
      break;
    case ColumnType::kTiny:
      c.type = protocol::kTypeTiny;
      c.character_set = common::kBinaryCollationId;
      break;
    case ColumnType::kLong:
      c.type = protocol::kTypeLong;
      c.character_set = common::kBinaryCollationId;
      break;
  }
  return c;
}

// Builds the column list for an in-memory copy of the table, one entry per SchemaColumn and in the
// same order, so index i here and in table.columns mean the same column. The result owns its
// strings and doesn't depend on the registry. It carries names, types and lengths; org_name isn't
// used, so the first column of ENGINES is called "Engine".
std::vector<storage::memory::Column> SchemaTableColumns(const SchemaTableDef& table) {
  std::vector<storage::memory::Column> out;
  // The final size is known, so one allocation is enough and the entries aren't moved as the
  // vector grows.
  out.reserve(table.columns.size());
  for (const SchemaColumn& column : table.columns) {
    storage::memory::Column c;
    c.name = std::string(column.name);
    // Maps to SQL type names, with a length where the type takes one. For example, TABLE_NAME in
    // TABLES becomes VARCHAR with length 64 and TABLE_ROWS becomes BIGINT with length 20. An
    // unhandled ColumnType would leave the type name unset by this switch.
    switch (column.type) {
      case ColumnType::kText:
        c.type = "VARCHAR";
        c.length = column.length;
        break;
      case ColumnType::kLongText:
        // The length is left at its initial value, so the 65535 of ROUTINE_DEFINITION and the 0 of
        // TRACE give the same storage column.
        c.type = "LONGTEXT";
        break;
      case ColumnType::kInt:
        c.type = "BIGINT";
        c.length = column.length;
        break;
      case ColumnType::kTime:
        // Stored as a real date type, so values compare and sort as dates in the in-memory table,
        // although SchemaColumnDefinition announces them as strings. The declared length, 19 or
        // 20, is not used.
        c.type = "DATETIME";
        break;
      case ColumnType::kTiny:
        c.type = "TINYINT";
        c.length = column.length;
        break;
      case ColumnType::kLong:
        c.type = "INT";
        c.length = column.length;
        break;
    }
    // Moving hands the name and type strings to the vector without copying them. c isn't read
    // afterwards, and the next pass starts with a new one.
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace brenvik::introspection
