#pragma once

#include <cstdint>
#include <string_view>

namespace brenvik::common {

// The closed set of failure kinds. Callers branch on the kind, never on an
// error's text. Every kind maps to exactly one MySQL error number and
// SQLSTATE (error_kind.cpp), and the session writes ERR packets only from
// that table.
enum class ErrorKind : uint8_t {
  kInternal,            // a bug or an unexpected state
  kIo,                  // a file or socket operation failed
  kCorruption,          // stored bytes do not decode
  kInvalidArgument,     // a value the operation cannot take
  kNotFound,            // a named object is not there
  kAlreadyExists,       // a named object is already there
  kUnsupported,         // a feature this server does not have
  kParse,               // SQL text does not parse
  kExecute,             // a statement failed while it ran
  kAccessDenied,        // login refused
  kDbAccessDenied,      // the account may not use that database
  kTableAccessDenied,   // the account lacks a privilege on a table
  kNoDatabaseSelected,
  kUnknownDatabase,
  kDatabaseExists,
  kUnknownTable,
  kTableExists,
  kUnknownColumn,
  kDuplicateEntry,
  kWrongDatabaseName,
  kWrongTableName,
  kEmptyQuery,
  kPacketTooLarge,
  kUnknownCommand,
  kMalformedPacket,
  kNotSupportedYet,
  kLockDeadlock,
  kLockWaitTimeout,
  kQueryInterrupted,
  kDataTooLong,
  kBadNull,
  kTruncatedValue,
  kOutOfRange,
  kDiskFull,
  kUnknownSystemVariable,
  kUnknownStatement,      // prepared-statement handle not known
  kWrongParamCount,
  kWrongValueCount,       // column count does not match the value count
  kBadTable,              // unknown table in DROP and similar statements
  kNoSuchThread,          // KILL of a connection id that is not there
  kSavepointNotFound,
  kCommandNotAllowed,     // a statement this server refuses outright
  kNotThreadOwner,        // KILL of another account's session without SUPER
  kSpecificAccessDenied,  // an operation that needs a privilege the account lacks
  kNumericOverflow,       // BIGINT or DOUBLE value out of range
  kDivisionByZero,
  kUnknownFunction,       // no built-in function or stored routine of that name
  kInvalidGroupFunction,  // an aggregate where no grouping computes it
  kAmbiguousColumn,
  kWrongFunctionArgs,     // wrong number of arguments to a built-in function
  kCantDropDatabase,      // DROP DATABASE of a database that is not there
  kRefusedStatement,      // the statement filter refused the statement's text
  kAccountOperationFailed,  // CREATE/ALTER/DROP/RENAME USER on an account that is (not) there
  kNoMatchingAccount,       // GRANT or SET PASSWORD for an account that is not there
  kNoSuchGrant,             // REVOKE of a grant the account does not have
  kNoSuchTableGrant,        // REVOKE of a table grant the account does not have
  kPasswordHashFormat,      // IDENTIFIED BY PASSWORD with a malformed stored form
  kDuplicateColumn,       // ALTER TABLE adds a column name already there
  kDuplicateKeyName,      // an index name already there
  kCantDropField,         // ALTER TABLE drops a missing column or index
  kMultiplePrimaryKey,    // a second primary key
  kCantRemoveAllFields,   // ALTER TABLE would drop the last column
  kInvalidUseOfNull,      // a NULL where a schema change needs a value
  kUnionColumnCount,      // the SELECTs of a UNION yield different numbers of columns
  kNonUniqueTable,        // two FROM sources with the same name or alias
  kWrongValue,            // a date or time value that is not one
  kKeyColumnMissing,      // an index names a column the table does not have
  kWrongAutoKey,          // two AUTO_INCREMENT columns, or one that leads no key
  kWrongFieldSpec,        // AUTO_INCREMENT on a column whose type cannot count
  kReadOnlyTransaction,   // a write inside START TRANSACTION READ ONLY
  kRoutineExists,         // CREATE PROCEDURE/FUNCTION of a name already there
  kTriggerExists,
  kTriggerNotFound,
  kEventExists,
  kEventNotFound,
  kRoutineAccessDenied,   // no EXECUTE on the routine called
  kRecursionLimit,        // routines or statements nested beyond the bound
  kRoutineArgCount,       // a call with the wrong number of arguments
  kNotAVariable,          // an OUT or INOUT argument that is no variable
  kUndeclaredVariable,    // SELECT ... INTO a name that is no variable
  kNoReturn,              // a stored function that ended without RETURN
  kTooManyRows,           // SELECT ... INTO that found more than one row
  kResultSetInFunction,   // a stored function whose body returns rows
  kRoutineInRoutine,      // CREATE of a routine inside a routine body
  kFunctionWithoutReturn,  // CREATE FUNCTION whose body holds no RETURN
  kDuplicateVariable,     // a routine body declaring one name twice
  kLimitVariableType,     // LIMIT of a routine variable that is no integer
  kViewSelectVariable,    // a view's SELECT reading a variable or parameter
  kTriggerCantChangeRow,  // a trigger setting OLD, or NEW after the change
  kTriggerNoSuchRow,      // OLD in an INSERT trigger, NEW in a DELETE one
  kTriggerWrongSchema,    // a trigger in another database than its table
  kUnknownSchemaTable,    // a table information_schema does not have
  kTooManyConnections,    // max_connections sessions are already connected
  kTooManyPreparedStatements,  // max_prepared_stmt_count statements are prepared
  kNotPreparable,         // a statement the prepared-statement protocol does not take
  kGlobalVariable,        // SET SESSION of a variable that is global only
  kLocalVariable,         // SET GLOBAL of a variable that is session only
  kSessionReadOnly,       // SET SESSION of a variable whose session value follows the global one
  kUnknownTimeZone,       // a time zone that is neither SYSTEM nor an offset
  kUnknownStorageEngine,  // a storage engine the server does not list
  kWrongArgumentType,     // SET of a variable to a value of the wrong type
  kRowsChangedWhileWaiting,  // a batch change waited for a row lock: choose the rows again
  kViewNotUpdatable,      // INSERT, UPDATE or DELETE of a view
  kViewRecursive,         // a view that reaches itself
  kViewInvalid,           // a view whose tables, columns or rights no longer work
  kNoSuchDefiner,         // a DEFINER view whose definer account is gone
  kViewColumnCount,       // a view column list of another length than its SELECT
  kWrongObject,           // a view statement on a table (or the other way round)
  kIdentifierTooLong,     // a column, index or other name longer than 64 characters
  kDisplayWidthOutOfRange,  // a type length beyond 4294967295
  kColumnLengthTooBig,    // a CHAR or VARCHAR longer than the row format keeps
  kNoDefaultValue,        // a NOT NULL column without default left out of an INSERT
  kCantDeleteFile,        // a stored object's file could not be removed
  kReadOnlyVariable,      // SET of a system variable that only the server sets
  kWrongValueForVariable, // SET of a system variable to a value it cannot take
  kUnknownCharacterSet,
  kUnknownCollation,
  kCollationCharsetMismatch,  // a collation that is not of the character set named with it
  kDataTruncated,         // an ENUM or SET value that names no member
  kInvalidDefault,        // a column default the column could not store
  kInvalidOnUpdate,       // ON UPDATE of something other than the current time
  kTooBigPrecision,       // fractional seconds beyond 6 digits
  kResultSetNotAllowed,   // a procedure's rows where they cannot be returned
  kIncorrectValue,        // a value a clause cannot take (an event's AT, STARTS, ENDS)
  kEventInterval,         // an event interval that is not positive or too big
  kEventEndsBeforeStarts, // an event whose ENDS is not after its STARTS
  kEventInThePast,        // ALTER EVENT to a schedule that has passed, not preserved
  kOutOfMemory,           // the process could not allocate, or a statement held more than its bound
  kOutOfSortMemory,       // a sort held more than the statement's memory bound
  kTableFull,             // the rows a grouping, DISTINCT or UNION held passed the bound
  kErrorWritingFile,      // a write (or its sync) the statement's result depends on failed
  kGrantLevelMismatch,    // a global-only privilege granted at a database
  kIllegalGrant,          // a privilege granted at a table that the table level has not
  kCantRevokeAll,         // REVOKE ALL PRIVILEGES, GRANT OPTION for an account not there
  kCantCreateThread,      // no thread could be started for a connection
  kConstraintFailed,      // a value a column's implied constraint refuses (JSON that is not JSON)
  // Not a kind: marks the end, so the table's size can be checked. New kinds
  // go above it (and their rows at the end of the table).
  kEndOfKinds,
};

// The wire identity of a failure: MySQL error number and SQLSTATE.
struct MysqlErrorCode {
  uint16_t number;
  std::string_view sqlstate;  // five characters, static storage
};

// Returns the MySQL error number and SQLSTATE for `kind`. Never fails.
MysqlErrorCode ToMysqlError(ErrorKind kind);

// A short stable name of the kind for logs and test output ("not found").
std::string_view ErrorKindName(ErrorKind kind);

}  // namespace brenvik::common
