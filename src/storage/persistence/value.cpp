/*
 * Translates between kinds and their stream names through one table indexed by the enumerator's
 * number.
 */
#include "storage/persistence/value.h"

#include <array>

namespace brenvik::storage::persistence {
namespace {

// In ValueKind order.
constexpr std::array<std::string_view, kValueKindCount> kKindNames = {
    "null",   "bool",   "int8",    "int16",   "int32", "int64", "uint8",
    "uint16", "uint32", "uint64", "float32", "float64", "text", "bytes", "decimal",
};

}  // namespace

// The number indexes the table unchecked, so kind must be a declared enumerator.
std::string_view KindName(ValueKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::optional<ValueKind> KindFromName(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i) {
    // Names must match exactly, including case: "Int8" yields nullopt.
    if (kKindNames[i] == name) return static_cast<ValueKind>(i);
  }
  return std::nullopt;
}

}  // namespace brenvik::storage::persistence
