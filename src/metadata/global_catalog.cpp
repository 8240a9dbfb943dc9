/*
 * Keeps the process-wide catalog in one slot behind a shared mutex, and builds catalogs on the
 * configured data directory. The slot is null until SetGlobalCatalog fills it.
 */
#include "config/config.h"
#include "metadata/catalog.h"
#include "platform/mutex.h"

namespace brenvik::metadata {
namespace {

// Every statement looks the catalog up: readers share the lock.
platform::SharedMutex& GlobalMutex() {
  static platform::SharedMutex mu;
  return mu;
}

std::shared_ptr<Catalog>& GlobalSlot() {
  static std::shared_ptr<Catalog> catalog;
  return catalog;
}

}  // namespace

std::shared_ptr<Catalog> NewCatalog() {
  CatalogOptions options;
  options.data_dir = config::GetConfig().data_dir;
  return NewCatalog(std::move(options));
}

void SetGlobalCatalog(std::shared_ptr<Catalog> catalog) {
  platform::WriterLock lock(GlobalMutex());
  GlobalSlot() = std::move(catalog);
}

std::shared_ptr<Catalog> GlobalCatalog() {
  platform::ReaderLock lock(GlobalMutex());
  // Returns a copy, so the caller's catalog survives a later swap of the slot.
  return GlobalSlot();
}

}  // namespace brenvik::metadata
