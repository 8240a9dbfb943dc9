/*
 * Adapts the process-wide process list, counters and prepared-statement limit to the interface
 * introspection reads; the adapter keeps no state, so each call reads them anew.
 */
#include "server/server_facts.h"

#include "server/prepared_limit.h"
#include "server/process_list.h"
#include "server/server_stats.h"

namespace brenvik::server {
namespace {

class ProcessListFacts final : public introspection::ServerFacts {
 public:
  std::vector<introspection::ProcessRow> Processes() const override {
    std::vector<introspection::ProcessRow> rows;
    for (ProcessInfo& p : DefaultProcessList().GetAllProcesses()) {
      // Filled by position, so the order must match ProcessRow; the strings are moved out, leaving
      // `p` unfit for further reading.
      rows.push_back({p.id, std::move(p.user), std::move(p.host), std::move(p.db),
                      std::move(p.command), p.time, std::move(p.state), std::move(p.info)});
    }
    return rows;
  }

  introspection::ServerCounters Counters() const override {
    const ServerStats& stats = DefaultServerStats();
    // Each counter is loaded separately, so together they are no single snapshot.
    return {stats.UptimeSeconds(),        stats.questions.load(),
            stats.connections.load(),     stats.threads_connected.load(),
            stats.threads_created.load(), stats.threads_cached.load()};
  }

  int64_t PreparedStatementLimit() const override {
    return DefaultPreparedStatementLimit().limit();
  }
};

}  // namespace

const introspection::ServerFacts& DefaultServerFacts() {
  // Built once, on the first call, even when threads race here.
  static const ProcessListFacts facts;
  return facts;
}

}  // namespace brenvik::server
