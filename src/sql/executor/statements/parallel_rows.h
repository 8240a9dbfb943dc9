#pragma once

#include <cstddef>
#include <functional>

#include "common/status.h"

namespace brenvik::sql::executor::statements {

// The worker scheme of large INSERT, UPDATE and DELETE statements: the rows
// of a statement are cut into chunks that worker threads prepare at the
// same time. Workers only evaluate (literals for INSERT; WHERE and SET over
// given rows for UPDATE and DELETE) and write their own rows' results;
// none touches a table or the session's executor.

// From this many rows on a statement's rows are prepared by workers.
inline constexpr size_t kParallelRowThreshold = 1000;
// Each worker takes at least about this many rows.
inline constexpr size_t kRowsPerWorker = 100;

struct ChunkPlan {
  size_t workers = 1;  // 1: the statement's own thread does every row
  size_t chunk = 0;    // rows per worker (the last may take fewer)
};

// The chunks for `rows` rows: below kParallelRowThreshold one chunk on the
// statement's thread; otherwise workers = min(ceil(rows / 100),
// processors), chunk = ceil(rows / workers), and only workers whose first
// row is below `rows` count.
ChunkPlan PlanChunks(size_t rows, size_t processors);

// Calls fn(i) once for each row i in [0, rows), in the order of i within a
// chunk, and returns the failure of the lowest i that failed (so the result
// is the one a serial run would give), or OK. Once a row has failed no row
// after it is started. With `allow_workers` false, or a plan of one
// worker, every call runs on the calling thread; otherwise the chunks run
// on worker threads (kept for the server's life and shared by every
// statement's chunks) and the call returns when all of them have ended.
// `fn` must be safe to call from several threads for different rows.
using RowStep = std::function<common::Status(size_t row)>;
common::Status ForEachRowInChunks(size_t rows, bool allow_workers, const RowStep& fn);

}  // namespace brenvik::sql::executor::statements
