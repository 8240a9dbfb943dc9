// libFuzzer target: every input ends in a tree or an error; every tree's
// rendering parses back to the same tree and renders the same again.
//   tests/parser/fuzz/run.sh [seconds]

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/tree_dump.h"
#include "sql/parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using brenvik::sql::parser::ParseSQL;
  std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto first = ParseSQL(sql);
  if (!first.has_value()) return 0;
  std::string rendered = (*first)->String();
  auto second = ParseSQL(rendered);
  if (!second.has_value()) abort();
  if (brenvik::sql::parser::testing::Dump(**first) != brenvik::sql::parser::testing::Dump(**second)) abort();
  if ((*second)->String() != rendered) abort();
  return 0;
}
