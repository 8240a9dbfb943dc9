#pragma once

#include <memory>
#include <string>

#include "auth/auth_manager.h"
#include "common/status.h"

// The process-wide account registry and the constructors behind it.
namespace brenvik::auth {

// AuthManager::Open over `dir` with the initial root password of the
// process-wide configuration (server.root_password).
common::Result<std::unique_ptr<AuthManager>> NewAuthManagerWithDir(const std::string& dir);

// NewAuthManagerWithDir over "<configured data dir>/auth" ("./data/auth"
// when the data directory setting is empty).
common::Result<std::unique_ptr<AuthManager>> NewAuthManager();

// Creates the process-wide registry (NewAuthManager) unless it exists.
// Called by the entry point at start-up, after the configuration is read,
// so that an accounts file that cannot be read or decoded stops the server
// instead of surfacing at the first login. A failed creation is not kept:
// the next call tries again. Thread-safe.
common::Status LoadDefaultAuthManager();

// The process-wide registry, created on the first call when
// LoadDefaultAuthManager has not made it; every caller on any thread gets
// the same one, which lives until the process ends. Fails with the
// creation's error (nothing kept; the next call tries again). Thread-safe.
common::Result<AuthManager*> DefaultAuthManager();

}  // namespace brenvik::auth
