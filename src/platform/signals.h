#pragma once

namespace brenvik::platform {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards, so that only `WaitForStopSignal` receives them.
// Call on the main thread before any other thread exists.
void BlockStopSignals();

// Waits until SIGINT or SIGTERM arrives and returns its number.
// REQUIRES: BlockStopSignals() was called first.
int WaitForStopSignal();

}  // namespace brenvik::platform
