/*
 * Checks the host reports for CPU, memory, disk and GPU, each a result set of metric name and
 * value. One helper lists the names in row order and the other looks up a value by name. Figures
 * that vary by machine are tested for form or bounds, fixed ones exactly.
 */
#include "introspection/host_reports.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::introspection {
namespace {

std::vector<std::string> Metrics(const protocol::ResultSet& rs) {
  std::vector<std::string> out;
  for (const auto& row : rs.rows) {
    EXPECT_EQ(row.size(), 2u);
    EXPECT_FALSE(row[0].is_null || row[1].is_null);
    out.push_back(row[0].data);
  }
  return out;
}

std::string ValueOf(const protocol::ResultSet& rs, const std::string& metric) {
  for (const auto& row : rs.rows) {
    if (row[0].data == metric) return row[1].data;
  }
  // A marker rather than an empty string, so an absent row differs from an empty value.
  return "<missing>";
}

TEST(HostReportsTest, EachReportHasItsRowsInOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Metrics(ShowCpuReport()),
            (V{"CPU_Cores", "Threads", "Compiler_Version", "OS_Arch", "OS_Platform"}));
  EXPECT_EQ(Metrics(ShowMemReport()),
            (V{"Allocated_MB", "Total_Allocated_MB", "System_MB", "GC_Count", "Heap_Objects"}));
  EXPECT_EQ(Metrics(ShowDiskReport("/")),
            (V{"Data_Directory", "Total_GB", "Used_GB", "Free_GB", "Usage_Percent"}));
  EXPECT_EQ(Metrics(ShowGpuReport()), (V{"GPU_Support", "Note"}));
  auto cpu = ShowCpuReport();
  EXPECT_EQ(cpu.columns[0].name, "Metric");
  EXPECT_EQ(cpu.columns[0].column_length, 64u);
  EXPECT_EQ(cpu.columns[1].column_length, 256u);
  EXPECT_EQ(ValueOf(cpu, "OS_Platform"), "linux");
  // std::stoi throws on text that does not start with a number, which also fails the test.
  EXPECT_GE(std::stoi(ValueOf(cpu, "Threads")), 1);
}

TEST(HostReportsTest, MemoryFiguresAreWholeMebibytes) {
  auto mem = ShowMemReport();
  for (const char* m : {"Allocated_MB", "Total_Allocated_MB", "System_MB"}) {
    std::string v = ValueOf(mem, m);
    // Checked first because size() - 3 would wrap around on a shorter text and make substr throw.
    ASSERT_GE(v.size(), 3u);
    EXPECT_EQ(v.substr(v.size() - 3), ".00") << m;
  }
  EXPECT_EQ(ValueOf(mem, "GC_Count"), "0");
}

TEST(HostReportsTest, DiskReportIsZeroForAMissingVolume) {
  // A path that cannot be measured still yields every row, with the path echoed and zeros for the
  // figures. An empty path is reported as ".".
  auto disk = ShowDiskReport("/no/such/volume/here");
  EXPECT_EQ(ValueOf(disk, "Data_Directory"), "/no/such/volume/here");
  EXPECT_EQ(ValueOf(disk, "Total_GB"), "0.00");
  EXPECT_EQ(ValueOf(disk, "Usage_Percent"), "0.0%");
  EXPECT_EQ(ValueOf(ShowDiskReport(""), "Data_Directory"), ".");
  auto root = ShowDiskReport("/");
  // A real volume has to show a size, so the zeros above cannot be a constant.
  EXPECT_NE(ValueOf(root, "Total_GB"), "0.00");
}

}  // namespace
}  // namespace brenvik::introspection
