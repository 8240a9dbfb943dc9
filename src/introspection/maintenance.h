#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "protocol/replies.h"
#include "introspection/catalog_lookup.h"

// The answers to the table-maintenance statements (ANALYZE, OPTIMIZE,
// REPAIR, CHECK and CHECKSUM TABLE), the key-cache statements and HELP:
// small result sets in the shape client tools expect. Stateless and
// thread-safe.
namespace brenvik::introspection {

enum class MaintenanceOp : uint8_t { kAnalyze, kOptimize, kRepair, kCheck, kChecksum };

struct TableRef {
  std::string db;
  std::string table;
};

// Reads the tables of `<verb> [NO_WRITE_TO_BINLOG|LOCAL] TABLE[S] t [, t
// ...] [options]`: each name plain or back-quoted, optionally qualified
// "db.t"; an unqualified name takes `current_db`. Options are the words the
// statement takes (CHECK: FOR UPGRADE, QUICK, FAST, MEDIUM, EXTENDED,
// CHANGED; REPAIR: QUICK, EXTENDED, USE_FRM; CHECKSUM: QUICK, EXTENDED).
// Fails with kParse for anything else, and with kNoDatabaseSelected "No
// database selected" for an unqualified name when `current_db` is empty.
common::Result<std::vector<TableRef>> ParseMaintenanceTables(MaintenanceOp op,
                                                             std::string_view statement,
                                                             std::string_view current_db);

// The answer to a table-maintenance statement: for ANALYZE, OPTIMIZE,
// REPAIR and CHECK the columns Table, Op, Msg_type, Msg_text and per table
// "db.t", the op's name, then "status" "OK", or "Error" "Table 'db.t'
// doesn't exist"; for CHECKSUM the columns Table, Checksum and per table
// "db.t" and the CRC-32 of its rows (NULL for a missing table). The column
// schemas name `current_db`. Fails as ParseMaintenanceTables does, or with
// the lookup's failure.
common::Result<protocol::ResultSet> AnswerMaintenance(MaintenanceOp op, std::string_view statement,
                                                      std::string_view current_db,
                                                      const TableLookup& lookup);

// CACHE INDEX / LOAD INDEX INTO CACHE: one fixed row (empty Table,
// "assign_to_keycache" or "preload_keys", "status", "OK").
protocol::ResultSet AnswerCacheIndex();
protocol::ResultSet AnswerLoadIndexIntoCache();

// HELP 'topic': the column help_topic and no rows (no help tables here).
protocol::ResultSet AnswerHelp();

}  // namespace brenvik::introspection
