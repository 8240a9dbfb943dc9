#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/status.h"

namespace brenvik::e2e {

// Returns a loopback TCP port that was free a moment ago: binds 127.0.0.1:0,
// reads the port the kernel chose and releases it. Another process may take
// it before the caller binds it, so callers retry on "address in use".
common::Result<uint16_t> PickFreePort();

// Whether process `pid` has a TCP socket listening on `port` (any local
// address), found through /proc/net/tcp{,6} and /proc/<pid>/fd without
// opening a connection, so that a readiness check never uses up one of the
// server's connection ids. kUnsupported when /proc cannot be read.
common::Result<bool> IsListening(pid_t pid, uint16_t port);

// Whether a TCP connection to 127.0.0.1:`port` is accepted (opened and
// closed at once). The fallback readiness check where /proc is missing.
bool AcceptsConnections(uint16_t port);

// Whether a thread of process `pid` is blocked in sendto(2) (x86-64 call
// 44: a socket write waiting for the peer to read), from
// /proc/<pid>/task/*/syscall: how a test sees the server held up by a
// client that stopped reading.
bool BlockedInSend(pid_t pid);

}  // namespace brenvik::e2e
