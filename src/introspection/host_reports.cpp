/*
 * Formats host figures as Metric and Value rows. Each report reads its figures from the platform
 * layer when called, turns them into text and passes them to MetricTable, which fixes the column
 * layout for all four.
 */
#include "introspection/host_reports.h"

#include <fmt/format.h>

#include "platform/host_stats.h"

namespace brenvik::introspection {
namespace {

protocol::ColumnDefinition TextColumn(const char* name, uint32_t length) {
  protocol::ColumnDefinition c;
  c.name = name;
  c.column_length = length;
  return c;
}

// The texts are copied into the rows because elements of an initializer_list are const and end
// with the caller's expression.
protocol::ResultSet MetricTable(std::initializer_list<std::pair<std::string, std::string>> rows) {
  protocol::ResultSet rs;
  rs.columns = {TextColumn("Metric", 64), TextColumn("Value", 256)};
  for (const auto& [metric, value] : rows) {
    rs.rows.push_back({protocol::Value{protocol::kTypeVarString, metric, false},
                       protocol::Value{protocol::kTypeVarString, value, false}});
  }
  return rs;
}

// The shift drops the part below one MiB before formatting, so the decimals are always zero:
// 1572864 bytes (1.5 MiB) gives "1.00".
std::string WholeMebibytes(uint64_t bytes) {
  return fmt::format("{:.2f}", static_cast<double>(bytes >> 20));
}

}  // namespace

protocol::ResultSet ShowCpuReport() {
  return MetricTable({
      {"CPU_Cores", std::to_string(platform::ProcessorCount())},
      {"Threads", std::to_string(platform::ThreadCount())},
      {"Compiler_Version", "g++ " __VERSION__},
      {"OS_Arch", "amd64"},
      {"OS_Platform", "linux"},
  });
}

protocol::ResultSet ShowMemReport() {
  // All figures come from this one reading, so they belong to the same call.
  platform::MemoryStats mem = platform::ReadMemoryStats();
  return MetricTable({
      {"Allocated_MB", WholeMebibytes(mem.allocated_bytes)},
      {"Total_Allocated_MB", WholeMebibytes(mem.total_allocated_bytes)},
      {"System_MB", WholeMebibytes(mem.system_bytes)},
      {"GC_Count", "0"},
      {"Heap_Objects", std::to_string(mem.heap_objects)},
  });
}

protocol::ResultSet ShowDiskReport(const std::string& data_dir) {
  std::string dir = data_dir.empty() ? "." : data_dir;
  platform::DiskStats disk;
  // On failure `disk` keeps its initial values and the report is still built, with no error passed
  // on.
  if (auto got = platform::GetDiskUsage(dir); got.has_value()) disk = *got;
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  // A total of zero would divide by zero, so it gives 0.0%. With 500 bytes in total and 125 used,
  // the result is 25.0%.
  double usage = disk.total == 0 ? 0.0 : static_cast<double>(disk.used) / disk.total * 100.0;
  // kGiB is a double, so fractions survive here: 1610612736 bytes gives "1.50".
  return MetricTable({
      {"Data_Directory", dir},
      {"Total_GB", fmt::format("{:.2f}", disk.total / kGiB)},
      {"Used_GB", fmt::format("{:.2f}", disk.used / kGiB)},
      {"Free_GB", fmt::format("{:.2f}", disk.free / kGiB)},
      {"Usage_Percent", fmt::format("{:.1f}%", usage)},
  });
}

protocol::ResultSet ShowGpuReport() {
  return MetricTable({
      {"GPU_Support", "Not available in this version"},
      {"Note", "GPU monitoring requires additional drivers and libraries"},
  });
}

}  // namespace brenvik::introspection
