#include "server/catalog_lookup.h"

namespace brenvik::server {

using common::Error;
using common::ErrorKind;

common::Status CheckDatabaseExists(std::string_view /*name*/) { return common::Status::OK(); }

namespace {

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
