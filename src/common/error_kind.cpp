/*
 * Turns a failure kind into its client-facing error number and SQLSTATE, or into a short name, by
 * direct array indexing instead of a search. The enum value is the array index, so both public
 * functions go through one lookup helper and differ only in the field they return. Two
 * compile-time checks tie the table to the enum: one compares the order, the other the length. The
 * table is constant data that nothing changes at run time, so threads may read it without a lock.
 * A value outside the table falls back to the first row.
 */
#include "common/error_kind.h"

#include <array>

namespace brenvik::common {
namespace {

// One table entry. It stays an aggregate of constant-expression types so that the whole table can
// be built at compile time, which the static_asserts below depend on. The text fields are views of
// string literals, so copies of them stay valid for the life of the program.
struct Row {
  // Not read by the lookup, which trusts the position alone; it is there so that the order check
  // can compare each row with its index.
  ErrorKind kind;
  std::string_view name;
  // Not unique across rows: kParse, kExecute and kRefusedStatement all give 1064 with "42000", and
  // kSavepointNotFound and kUnknownFunction both give 1305. A kind therefore can't be recovered
  // from its number, and code that must tell such failures apart has to branch on the kind. The
  // number is 16 bits wide, so a new row's number may not exceed 65535.
  MysqlErrorCode code;
};

// One row per kind, in enum order (checked at compile time below).
constexpr std::array kTable = {
    Row{ErrorKind::kInternal, "internal", {1105, "HY000"}},
    Row{ErrorKind::kIo, "i/o", {1105, "HY000"}},
    Row{ErrorKind::kCorruption, "corruption", {1105, "HY000"}},
    Row{ErrorKind::kInvalidArgument, "invalid argument", {1105, "HY000"}},
    Row{ErrorKind::kNotFound, "not found", {1105, "HY000"}},
    Row{ErrorKind::kAlreadyExists, "already exists", {1105, "HY000"}},
    Row{ErrorKind::kUnsupported, "unsupported", {1235, "42000"}},
    Row{ErrorKind::kParse, "parse", {1064, "42000"}},
    Row{ErrorKind::kExecute, "execute", {1064, "42000"}},
    Row{ErrorKind::kAccessDenied, "access denied", {1045, "28000"}},
    Row{ErrorKind::kDbAccessDenied, "database access denied", {1044, "42000"}},
    Row{ErrorKind::kTableAccessDenied, "table access denied", {1142, "42000"}},
    Row{ErrorKind::kNoDatabaseSelected, "no database selected", {1046, "3D000"}},
    Row{ErrorKind::kUnknownDatabase, "unknown database", {1049, "42000"}},
    Row{ErrorKind::kDatabaseExists, "database exists", {1007, "HY000"}},
    Row{ErrorKind::kUnknownTable, "unknown table", {1146, "42S02"}},
    Row{ErrorKind::kTableExists, "table exists", {1050, "42S01"}},
    Row{ErrorKind::kUnknownColumn, "unknown column", {1054, "42S22"}},
    Row{ErrorKind::kDuplicateEntry, "duplicate entry", {1062, "23000"}},
    Row{ErrorKind::kWrongDatabaseName, "wrong database name", {1102, "42000"}},
    Row{ErrorKind::kWrongTableName, "wrong table name", {1103, "42000"}},
    Row{ErrorKind::kEmptyQuery, "empty query", {1065, "42000"}},
    Row{ErrorKind::kPacketTooLarge, "packet too large", {1153, "08S01"}},
    Row{ErrorKind::kUnknownCommand, "unknown command", {1047, "08S01"}},
    Row{ErrorKind::kMalformedPacket, "malformed packet", {1835, "HY000"}},
    Row{ErrorKind::kNotSupportedYet, "not supported yet", {1235, "42000"}},
    Row{ErrorKind::kLockDeadlock, "deadlock", {1213, "40001"}},
    Row{ErrorKind::kLockWaitTimeout, "lock wait timeout", {1205, "HY000"}},
    Row{ErrorKind::kQueryInterrupted, "query interrupted", {1317, "70100"}},
    Row{ErrorKind::kDataTooLong, "data too long", {1406, "22001"}},
    Row{ErrorKind::kBadNull, "bad null", {1048, "23000"}},
    Row{ErrorKind::kTruncatedValue, "truncated value", {1366, "22007"}},
    Row{ErrorKind::kOutOfRange, "out of range", {1264, "22003"}},
    Row{ErrorKind::kDiskFull, "disk full", {1021, "HY000"}},
    Row{ErrorKind::kUnknownSystemVariable, "unknown system variable", {1193, "HY000"}},
    Row{ErrorKind::kUnknownStatement, "unknown prepared statement", {1243, "HY000"}},
    Row{ErrorKind::kWrongParamCount, "wrong parameter count", {1210, "HY000"}},
    Row{ErrorKind::kWrongValueCount, "wrong value count", {1136, "21S01"}},
    Row{ErrorKind::kBadTable, "bad table", {1051, "42S02"}},
    Row{ErrorKind::kNoSuchThread, "no such thread", {1094, "HY000"}},
    Row{ErrorKind::kSavepointNotFound, "savepoint not found", {1305, "42000"}},
    Row{ErrorKind::kCommandNotAllowed, "command not allowed", {1148, "42000"}},
    Row{ErrorKind::kNotThreadOwner, "not thread owner", {1095, "HY000"}},
    Row{ErrorKind::kSpecificAccessDenied, "specific access denied", {1227, "42000"}},
    Row{ErrorKind::kNumericOverflow, "numeric overflow", {1690, "22003"}},
    Row{ErrorKind::kDivisionByZero, "division by zero", {1365, "22012"}},
    Row{ErrorKind::kUnknownFunction, "unknown function", {1305, "42000"}},
    Row{ErrorKind::kInvalidGroupFunction, "invalid group function", {1111, "HY000"}},
    Row{ErrorKind::kAmbiguousColumn, "ambiguous column", {1052, "23000"}},
    Row{ErrorKind::kWrongFunctionArgs, "wrong function arguments", {1582, "42000"}},
    Row{ErrorKind::kCantDropDatabase, "cannot drop database", {1008, "HY000"}},
    Row{ErrorKind::kRefusedStatement, "refused statement", {1064, "42000"}},
    Row{ErrorKind::kAccountOperationFailed, "account operation failed", {1396, "HY000"}},
    Row{ErrorKind::kNoMatchingAccount, "no matching account", {1133, "42000"}},
    Row{ErrorKind::kNoSuchGrant, "no such grant", {1141, "42000"}},
    Row{ErrorKind::kNoSuchTableGrant, "no such table grant", {1147, "42000"}},
    Row{ErrorKind::kPasswordHashFormat, "password hash format", {1827, "HY000"}},
    Row{ErrorKind::kDuplicateColumn, "duplicate column", {1060, "42S21"}},
    Row{ErrorKind::kDuplicateKeyName, "duplicate key name", {1061, "42000"}},
    Row{ErrorKind::kCantDropField, "cannot drop column or key", {1091, "42000"}},
    Row{ErrorKind::kMultiplePrimaryKey, "multiple primary key", {1068, "42000"}},
    Row{ErrorKind::kCantRemoveAllFields, "cannot drop all columns", {1090, "42000"}},
    Row{ErrorKind::kInvalidUseOfNull, "invalid use of null", {1138, "22004"}},
    Row{ErrorKind::kUnionColumnCount, "union column count", {1222, "21000"}},
    Row{ErrorKind::kNonUniqueTable, "non-unique table", {1066, "42000"}},
    Row{ErrorKind::kWrongValue, "wrong value", {1292, "22007"}},
    Row{ErrorKind::kKeyColumnMissing, "key column missing", {1072, "42000"}},
    Row{ErrorKind::kWrongAutoKey, "wrong auto key", {1075, "42000"}},
    Row{ErrorKind::kWrongFieldSpec, "wrong field spec", {1063, "42000"}},
    Row{ErrorKind::kReadOnlyTransaction, "read-only transaction", {1792, "25006"}},
    Row{ErrorKind::kRoutineExists, "routine exists", {1304, "42000"}},
    Row{ErrorKind::kTriggerExists, "trigger exists", {1359, "HY000"}},
    Row{ErrorKind::kTriggerNotFound, "trigger not found", {1360, "HY000"}},
    Row{ErrorKind::kEventExists, "event exists", {1537, "HY000"}},
    Row{ErrorKind::kEventNotFound, "event not found", {1539, "HY000"}},
    Row{ErrorKind::kRoutineAccessDenied, "routine access denied", {1370, "42000"}},
    Row{ErrorKind::kRecursionLimit, "recursion limit", {1456, "HY000"}},
    Row{ErrorKind::kRoutineArgCount, "routine argument count", {1318, "42000"}},
    Row{ErrorKind::kNotAVariable, "not a variable", {1414, "42000"}},
    Row{ErrorKind::kUndeclaredVariable, "undeclared variable", {1327, "42000"}},
    Row{ErrorKind::kNoReturn, "no return", {1321, "2F005"}},
    Row{ErrorKind::kTooManyRows, "too many rows", {1172, "42000"}},
    Row{ErrorKind::kResultSetInFunction, "result set in function", {1415, "0A000"}},
    Row{ErrorKind::kRoutineInRoutine, "routine in routine", {1303, "2F003"}},
    Row{ErrorKind::kFunctionWithoutReturn, "function without return", {1320, "42000"}},
    Row{ErrorKind::kDuplicateVariable, "duplicate variable", {1331, "42000"}},
    Row{ErrorKind::kLimitVariableType, "limit variable type", {1691, "HY000"}},
    Row{ErrorKind::kViewSelectVariable, "view select variable", {1351, "HY000"}},
    Row{ErrorKind::kTriggerCantChangeRow, "trigger can't change row", {1362, "HY000"}},
    Row{ErrorKind::kTriggerNoSuchRow, "trigger has no such row", {1363, "HY000"}},
    Row{ErrorKind::kTriggerWrongSchema, "trigger in wrong schema", {1435, "HY000"}},
    Row{ErrorKind::kUnknownSchemaTable, "unknown information_schema table", {1109, "42S02"}},
    Row{ErrorKind::kTooManyConnections, "too many connections", {1040, "08004"}},
    Row{ErrorKind::kTooManyPreparedStatements, "too many prepared statements", {1461, "42000"}},
    Row{ErrorKind::kNotPreparable, "not preparable", {1295, "HY000"}},
    Row{ErrorKind::kGlobalVariable, "global variable", {1229, "HY000"}},
    Row{ErrorKind::kLocalVariable, "local variable", {1228, "HY000"}},
    Row{ErrorKind::kSessionReadOnly, "session variable read-only", {1621, "HY000"}},
    Row{ErrorKind::kUnknownTimeZone, "unknown time zone", {1298, "HY000"}},
    Row{ErrorKind::kUnknownStorageEngine, "unknown storage engine", {1286, "42000"}},
    Row{ErrorKind::kWrongArgumentType, "wrong argument type", {1232, "42000"}},
    Row{ErrorKind::kRowsChangedWhileWaiting, "rows changed while waiting", {1105, "HY000"}},
    Row{ErrorKind::kViewNotUpdatable, "view not updatable", {1288, "HY000"}},
    Row{ErrorKind::kViewRecursive, "view recursive", {1462, "HY000"}},
    Row{ErrorKind::kViewInvalid, "view invalid", {1356, "HY000"}},
    Row{ErrorKind::kNoSuchDefiner, "no such definer", {1449, "HY000"}},
    Row{ErrorKind::kViewColumnCount, "view column count", {1353, "HY000"}},
    Row{ErrorKind::kWrongObject, "wrong object", {1347, "HY000"}},
    Row{ErrorKind::kIdentifierTooLong, "identifier too long", {1059, "42000"}},
    Row{ErrorKind::kDisplayWidthOutOfRange, "display width out of range", {1439, "42000"}},
    Row{ErrorKind::kColumnLengthTooBig, "column length too big", {1074, "42000"}},
    Row{ErrorKind::kNoDefaultValue, "no default value", {1364, "HY000"}},
    Row{ErrorKind::kCantDeleteFile, "cannot delete file", {1011, "HY000"}},
    Row{ErrorKind::kReadOnlyVariable, "read-only variable", {1238, "HY000"}},
    Row{ErrorKind::kWrongValueForVariable, "wrong value for variable", {1231, "42000"}},
    Row{ErrorKind::kUnknownCharacterSet, "unknown character set", {1115, "42000"}},
    Row{ErrorKind::kUnknownCollation, "unknown collation", {1273, "HY000"}},
    Row{ErrorKind::kCollationCharsetMismatch, "collation of another character set", {1253, "42000"}},
    Row{ErrorKind::kDataTruncated, "data truncated", {1265, "01000"}},
    Row{ErrorKind::kInvalidDefault, "invalid default", {1067, "42000"}},
    Row{ErrorKind::kInvalidOnUpdate, "invalid on update", {1294, "HY000"}},
    Row{ErrorKind::kTooBigPrecision, "too big precision", {1426, "42000"}},
    Row{ErrorKind::kResultSetNotAllowed, "result set not allowed", {1312, "0A000"}},
    Row{ErrorKind::kIncorrectValue, "incorrect value", {1525, "HY000"}},
    Row{ErrorKind::kEventInterval, "event interval", {1542, "HY000"}},
    Row{ErrorKind::kEventEndsBeforeStarts, "event ends before starts", {1543, "HY000"}},
    Row{ErrorKind::kEventInThePast, "event time in the past", {1589, "HY000"}},
    Row{ErrorKind::kOutOfMemory, "out of memory", {1041, "HY001"}},
    Row{ErrorKind::kOutOfSortMemory, "out of sort memory", {1038, "HY001"}},
    Row{ErrorKind::kTableFull, "table full", {1114, "HY000"}},
    Row{ErrorKind::kErrorWritingFile, "error writing file", {1026, "HY000"}},
    Row{ErrorKind::kGrantLevelMismatch, "grant level mismatch", {1221, "HY000"}},
    Row{ErrorKind::kIllegalGrant, "illegal grant", {1144, "42000"}},
    Row{ErrorKind::kCantRevokeAll, "cannot revoke all", {1269, "HY000"}},
    Row{ErrorKind::kCantCreateThread, "cannot create thread", {1135, "HY000"}},
    Row{ErrorKind::kConstraintFailed, "constraint failed", {4025, "23000"}},
};

// Checks that each row sits at the index equal to its kind's enum value. Swapping the rows of
// kParse (7) and kExecute (8), for example, makes i = 7 find kind 8 and return false. Without this
// check such a swap would compile and make both kinds report each other's name. It is constexpr so
// that the assertion below can run it during compilation, at no cost at run time.
constexpr bool TableInEnumOrder() {
  for (size_t i = 0; i < kTable.size(); ++i) {
    // The enum is scoped, so it needs an explicit cast to be compared with an index.
    if (static_cast<size_t>(kTable[i].kind) != i) return false;
  }
  return true;
}
// Catches a kind inserted in the middle of the enum without its row: from that point on every
// later kind is one higher than its row's index. It can't notice rows missing at the end, because
// it walks only the rows that exist; the next assertion covers that.
static_assert(TableInEnumOrder(), "kTable rows must follow ErrorKind order");
// Enumerators count up from 0 without explicit values, so kEndOfKinds equals the number of kinds
// before it. The array's length is deduced from its rows, so leaving out the last row makes the
// table one shorter than kEndOfKinds and stops the build. This holds only while kEndOfKinds stays
// last: a kind added after it without a row would pass both checks and be reported as internal.
static_assert(static_cast<size_t>(ErrorKind::kEndOfKinds) == kTable.size(),
              "every ErrorKind needs a row in kTable");

// Finds the row for a kind in constant time, and is the one place that indexes the table.
// kNotFound, for example, has the value 4 and gets the fifth row. The returned reference points
// into the static table, so it never dangles.
const Row& RowOf(ErrorKind kind) {
  size_t i = static_cast<size_t>(kind);
  // The underlying type is an unsigned byte, so a cast can produce values beyond kEndOfKinds too;
  // they take the same fallback. The single upper bound is enough because the index can't be
  // negative. The fallback relies on kInternal staying the first enumerator and the first row.
  return kTable[i < kTable.size() ? i : 0];  // kEndOfKinds reads as internal
}

}  // namespace

// Returns a small copy whose SQLSTATE still views a literal, so the caller may keep it.
// kLockDeadlock gives 1213 and "40001"; a value without a row gives 1105 and "HY000".
MysqlErrorCode ToMysqlError(ErrorKind kind) { return RowOf(kind).code; }

// Status::ToString puts this name before the message, which keeps kinds with the same error number
// distinguishable in logs: kParse reads "parse" where kExecute reads "execute".
std::string_view ErrorKindName(ErrorKind kind) { return RowOf(kind).name; }

}  // namespace brenvik::common
