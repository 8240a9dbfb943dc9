#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "protocol/conn.h"

// The few catalog questions the session asks itself (USE, the choose-
// database command, the table-maintenance answers). They sit behind this
// one header so that the catalog plugs in here.
namespace brenvik::introspection {

// OK when database `name` exists; kUnknownDatabase "Unknown database
// '<name>'" otherwise. Until the catalog is wired in, every name exists.
common::Status CheckDatabaseExists(std::string_view name);

// OK when `account` may make `db` its current database: it exists and the
// account holds some privilege on it (globally or on the database;
// information_schema is open to everyone). Otherwise kUnknownDatabase (1049)
// or kDbAccessDenied (1044). USE, the choose-database command and the
// handshake's database all ask this.
common::Status CheckDatabaseUsable(const protocol::Account& account, std::string_view db);

// Table facts for the table-maintenance answers. Implementations are
// thread-safe.
class TableLookup {
 public:
  virtual ~TableLookup() = default;
  // Whether table `table` of database `db` exists.
  virtual common::Result<bool> TableExists(std::string_view db, std::string_view table) const = 0;
  // The CRC-32 over the rows of db.table; nullopt when it does not exist.
  virtual common::Result<std::optional<uint32_t>> TableChecksum(std::string_view db,
                                                                std::string_view table) const = 0;
  // Why db.table is damaged (its schema file or its rows' files), or
  // nullopt when it is not (or does not exist).
  virtual std::optional<std::string> TableDamage(std::string_view /*db*/,
                                                 std::string_view /*table*/) const {
    return std::nullopt;
  }
  // OPTIMIZE TABLE: rewrites db.table's data file with its live rows
  // (reclaiming the dead row versions). OK; kUnknownTable when it does not
  // exist; or why it could not be done (the table is then as before).
  virtual common::Status OptimizeTable(std::string_view db, std::string_view table) const;
};

// The lookup over the process-wide catalog. Until the catalog is wired in,
// both questions fail with kNotSupportedYet.
const TableLookup& DefaultTableLookup();

}  // namespace brenvik::introspection
