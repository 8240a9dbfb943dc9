#pragma once

#include <string_view>

namespace brenvik::metadata {

// What the catalog asks of a registry of stored objects (routines,
// triggers, views, events): to read a database's objects back at start and
// to forget them when the database is dropped.
//
// Implementations guard themselves and never call back into the catalog
// (the catalog calls them while it holds its DDL lock).
class StoredObjectHooks {
 public:
  virtual ~StoredObjectHooks() = default;
  // Start-up, once per user database, lower-cased name. Failures are the
  // registry's to log; the catalog goes on.
  virtual void LoadDatabase(std::string_view db_key) = 0;
  // DROP DATABASE, lower-cased name: forget (and delete the files of) every
  // object of the database.
  virtual void ClearDatabase(std::string_view db_key) = 0;
  // Whether an object of this registry holds `name` in the name space of
  // tables (a view does), so that no table may take it. Asked under the
  // catalog's DDL lock; names compare without regard to letter case.
  virtual bool HoldsTableName(std::string_view db, std::string_view name) const {
    (void)db;
    (void)name;
    return false;
  }
};

}  // namespace brenvik::metadata
