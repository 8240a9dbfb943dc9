/*
 * Decides whether an account may use a database, and supplies the default TableLookup. A single
 * privilege bit on the database is enough; the lookup answers both of its questions with
 * kNotSupportedYet.
 */
#include "server/catalog_lookup.h"

#include <fmt/format.h>

#include "auth/default_auth_manager.h"
#include "server/sql_scan.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;

common::Status CheckDatabaseExists(std::string_view /*name*/) { return common::Status::OK(); }

common::Status CheckDatabaseUsable(const protocol::Account& account, std::string_view db) {
  RETURN_IF_ERROR(CheckDatabaseExists(db));
  if (EqualsNoCase(db, "information_schema")) return common::Status::OK();
  ASSIGN_OR_RETURN(auth::AuthManager * accounts, auth::DefaultAuthManager());
  // Tries one bit at a time: with a mask of 7 it asks for 1, 2 and 4. `bit != 0` ends the loop
  // when the top bit is shifted out, as 0 would pass the upper limit forever.
  for (auth::Privilege bit = 1; bit != 0 && bit <= auth::kPrivilegeAll; bit <<= 1) {
    if (accounts->CheckPrivilege(account.user, account.host, db, "", bit)) {
      return common::Status::OK();
    }
  }
  return common::Status(ErrorKind::kDbAccessDenied,
                        fmt::format("Access denied for user '{}'@'{}' to database '{}'",
                                    account.user, account.host, db));
}

namespace {

// Returns an error rather than false or an empty value, so a caller cannot take the table for
// missing.
class NoCatalogLookup final : public TableLookup {
 public:
  common::Result<bool> TableExists(std::string_view /*db*/,
                                   std::string_view /*table*/) const override {
    return Error(ErrorKind::kNotSupportedYet, "table maintenance is not supported yet");
  }
  common::Result<std::optional<uint32_t>> TableChecksum(std::string_view /*db*/,
                                                        std::string_view /*table*/) const override {
    return Error(ErrorKind::kNotSupportedYet, "CHECKSUM TABLE is not supported yet");
  }
};

}  // namespace

const TableLookup& DefaultTableLookup() {
  static const NoCatalogLookup lookup;
  return lookup;
}

}  // namespace brenvik::server
