#pragma once

#include <string>

#include "protocol/replies.h"

// The host reports: SHOW CPU, SHOW MEM, SHOW DISK and SHOW GPU. Each is a
// two-column result set (Metric, Value) of text cells, never NULL, with a
// fixed number of rows in a fixed order.
namespace brenvik::introspection {

protocol::ResultSet ShowCpuReport();
protocol::ResultSet ShowMemReport();
// `data_dir` as configured; "." when empty. A path whose volume cannot be
// asked reports zeros.
protocol::ResultSet ShowDiskReport(const std::string& data_dir);
protocol::ResultSet ShowGpuReport();

}  // namespace brenvik::introspection
