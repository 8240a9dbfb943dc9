/*
 * Answers existence, access and maintenance questions from the process-wide catalog. Each question
 * fetches the catalog anew, so nothing about it is cached here. The database checks stand alone,
 * while the table questions go through a stateless TableLookup; most of those rely on FindTable,
 * which separates a table that is absent from a lookup that failed.
 */
#include "introspection/catalog_lookup.h"

#include <fmt/format.h>

#include <zlib.h>

#include <algorithm>

#include "auth/default_auth_manager.h"
#include "metadata/catalog.h"
#include "storage/memory/value_text.h"
#include "introspection/sql_scan.h"

namespace brenvik::introspection {

using common::Error;
using common::ErrorKind;

// Without a catalog no database is found, so the answer is kUnknownDatabase too.
common::Status CheckDatabaseExists(std::string_view name) {
  auto catalog = metadata::GlobalCatalog();
  if (catalog != nullptr && catalog->GetDatabase(name) != nullptr) return common::Status::OK();
  return common::Status(ErrorKind::kUnknownDatabase, fmt::format("Unknown database '{}'", name));
}

common::Status CheckDatabaseUsable(const protocol::Account& account, std::string_view db) {
  // Existence comes first, so a missing database is reported as unknown whatever the account
  // holds. information_schema skips the privilege check below, but not this one.
  RETURN_IF_ERROR(CheckDatabaseExists(db));
  if (EqualsNoCase(db, "information_schema")) return common::Status::OK();
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  if (accounts->HoldsAnyPrivilegeIn(account.user, account.host, db)) return common::Status::OK();
  return common::Status(ErrorKind::kDbAccessDenied,
                        fmt::format("Access denied for user '{}'@'{}' to database '{}'",
                                    account.user, account.host, db));
}

// The default for lookups that don't override it: it rewrites nothing and only turns the answer of
// TableExists into a status. A failed existence check is passed on as it is.
common::Status TableLookup::OptimizeTable(std::string_view db, std::string_view table) const {
  ASSIGN_OR_RETURN(bool exists, TableExists(db, table));
  if (exists) return common::Status::OK();
  return common::Status(ErrorKind::kUnknownTable,
                        fmt::format("Table '{}.{}' doesn't exist", db, table));
}

namespace {

// The table db.table of the process-wide catalog, with "not there" as a
// plain answer (nullptr) and only real failures as errors.
common::Result<std::shared_ptr<storage::memory::Table>> FindTable(std::string_view db,
                                                                  std::string_view table) {
  auto catalog = metadata::GlobalCatalog();
  if (catalog == nullptr) return std::shared_ptr<storage::memory::Table>();
  auto found = catalog->GetTable(db, table);
  // The shared pointer keeps the table alive while the caller works on it, even if the catalog
  // lets go of it meanwhile.
  if (found.has_value()) return *found;
  ErrorKind kind = found.error().kind();
  // An unknown database counts as an absent table, so callers test one null pointer for both; any
  // other error must not pass for absence.
  if (kind == ErrorKind::kUnknownTable || kind == ErrorKind::kUnknownDatabase) {
    return std::shared_ptr<storage::memory::Table>();
  }
  return Error(found.error());
}

class CatalogTableLookup final : public TableLookup {
 public:
  common::Result<bool> TableExists(std::string_view db, std::string_view table) const override {
    ASSIGN_OR_RETURN(auto found, FindTable(db, table));
    return found != nullptr;
  }

  std::optional<std::string> TableDamage(std::string_view db,
                                         std::string_view table) const override {
    auto catalog = metadata::GlobalCatalog();
    if (catalog == nullptr) return std::nullopt;
    // Damage the catalog itself knows of is asked for first, since GetTable may give no table to
    // examine, and a failed GetTable is answered with nullopt below.
    if (std::optional<common::Status> damage = catalog->TableDamage(db, table)) {
      return damage->message();
    }
    auto found = catalog->GetTable(db, table);
    if (!found.has_value()) return std::nullopt;
    common::Status health = (*found)->health();
    // Every record is read, the table's old row versions and batch markers
    // too: damage there changes no answer today, but a restart reads them.
    if (health.ok()) health = (*found)->CheckRecords();
    if (health.ok()) return std::nullopt;
    return health.message();
  }

  common::Status OptimizeTable(std::string_view db, std::string_view table) const override {
    ASSIGN_OR_RETURN(auto found, FindTable(db, table));
    if (found == nullptr) {
      return common::Status(ErrorKind::kUnknownTable,
                            fmt::format("Table '{}.{}' doesn't exist", db, table));
    }
    return found->Compact(storage::memory::CompactOptions{});
  }

  // CRC-32 over the rows in row-id order, each row's cells in column order
  // as text, NULL as a marker byte, so equal contents give equal sums.
  common::Result<std::optional<uint32_t>> TableChecksum(std::string_view db,
                                                        std::string_view table) const override {
    ASSIGN_OR_RETURN(auto found, FindTable(db, table));
    if (found == nullptr) return std::optional<uint32_t>();
    const auto& t = *found;
    std::vector<storage::memory::Column> columns = t.GetColumns();
    ASSIGN_OR_RETURN(auto rows, t.ScanWithIDs());
    // Row order changes a CRC, so the scan is put into a fixed order first. The ids themselves
    // don't enter the sum, but the order they give does.
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.row_id < b.row_id; });
    // This is zlib's starting value, 0, so an existing table without rows has checksum 0, while a
    // missing table gives nullopt.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::string cell;
    for (const auto& row : rows) {
      for (const auto& column : columns) {
        auto it = row.row.find(column.name);
        cell.clear();
        // A column the row has no entry for counts as NULL, so it adds the same byte as a stored
        // NULL.
        if (it == row.row.end() || std::holds_alternative<std::monostate>(it->second)) {
          cell.push_back('\xff');
        } else {
          cell = storage::memory::ValueText(it->second);
          // The closing zero byte keeps cell borders in the sum: "ab", "c" feeds ab\0c\0 and "a",
          // "bc" feeds a\0bc\0, which would otherwise both be abc. It also makes an empty text add
          // one byte, unlike the NULL marker.
          cell.push_back('\0');
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(cell.data()),
                    static_cast<uInt>(cell.size()));
      }
    }
    return std::optional<uint32_t>(static_cast<uint32_t>(crc));
  }
};

}  // namespace

// One shared instance is enough because the class holds no state; its construction on first use is
// thread-safe, and the reference stays valid until static destruction at exit.
const TableLookup& DefaultTableLookup() {
  static const CatalogTableLookup lookup;
  return lookup;
}

}  // namespace brenvik::introspection
