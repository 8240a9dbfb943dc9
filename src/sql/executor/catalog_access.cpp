/*
 * Reads the global catalog without the lock and again under a function-local mutex, so a caller
 * that waited there takes the catalog just set.
 */
#include "sql/executor/catalog_access.h"

#include "platform/mutex.h"

namespace brenvik::sql::executor {

std::shared_ptr<metadata::Catalog> StatementCatalog() {
  if (auto catalog = metadata::GlobalCatalog()) return catalog;
  static platform::Mutex mu;
  platform::MutexLock lock(mu);
  if (auto catalog = metadata::GlobalCatalog()) return catalog;
  auto catalog = metadata::NewCatalog();
  metadata::SetGlobalCatalog(catalog);
  return catalog;
}

}  // namespace brenvik::sql::executor
