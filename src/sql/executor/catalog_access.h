#pragma once

#include <memory>

#include "metadata/catalog.h"

namespace brenvik::sql::executor {

// The process-wide catalog the executor and the session's lookups use: the
// one set with metadata::SetGlobalCatalog, else one built over the
// configured data directory on the first call and set as the global one
// (at most once, also under concurrent first calls).
std::shared_ptr<metadata::Catalog> StatementCatalog();

}  // namespace brenvik::sql::executor
