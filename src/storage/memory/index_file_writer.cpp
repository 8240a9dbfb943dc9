/*
 * Runs the periodic pass that asks each listed table to write its index file. Start hands RunPass
 * to passes_, which also holds the stop flag and the per-table record of failures, keyed by
 * database and table name.
 */
#include "storage/memory/index_file_writer.h"

#include <algorithm>
#include <new>

#include "common/logger.h"

namespace brenvik::storage::memory {

IndexFileWriter::IndexFileWriter(std::chrono::milliseconds period, uint64_t min_tail,
                                 ListTables list)
    : min_tail_(min_tail), list_(std::move(list)), passes_(period) {}

IndexFileWriter::~IndexFileWriter() { Stop(); }

void IndexFileWriter::Start() {
  passes_.Start([this] { RunPass(); });
}

void IndexFileWriter::Stop() { passes_.Stop(); }

void IndexFileWriter::RunPass() {
  for (const std::shared_ptr<Table>& table : list_()) {
    // Checked before each table, and the same flag goes into WriteIndexFile so that a long write
    // can notice it too.
    if (passes_.stop_flag().load()) return;
    if (table->dropped() || !table->health().ok()) continue;
    const std::string key = table->db_name() + "." + table->name();
    if (passes_.PutOff(key)) continue;
    common::Status st = table->WriteIndexFile(Table::IndexFileWrite::kIfTailLarge,
                                              &passes_.stop_flag(), min_tail_);
    if (st.ok()) {
      // Success clears the failure record, so an earlier failure no longer puts the table off.
      passes_.Forget(key);
      continue;
    }
    // The data file rewritten meanwhile, or a stop: the next pass starts over.
    if (st.kind() == common::ErrorKind::kLockWaitTimeout) continue;
    if (passes_.TryLater(key)) {
      common::Log("Warning: table {}: index file not written: {}", key, st.message());
    }
  }
}

}  // namespace brenvik::storage::memory
