#pragma once

#include "introspection/introspection.h"

namespace brenvik::server {

// The process list and the server's counters, as the introspection answers
// read them (SHOW PROCESSLIST, SHOW STATUS). Thread-safe; lives for the
// whole process.
const introspection::ServerFacts& DefaultServerFacts();

}  // namespace brenvik::server
