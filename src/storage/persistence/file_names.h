#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/status.h"

// File names built from SQL names: the last line of defence between a name
// that came from a client and the file system.
namespace brenvik::storage::persistence {

inline constexpr size_t kMaxNameBytes = 64;

// What a checked name names; picks the error kind and the message's words.
enum class NameRole { kDatabase, kTable, kRoutine, kTrigger };

// OK when `name` can be a file name: not empty, not "." or "..", no "/",
// "\\", NUL or other control character, at most 64 bytes. Otherwise an
// error (kWrongDatabaseName, kWrongTableName or kInvalidArgument) that
// quotes the name with unprintable bytes escaped.
common::Status CheckName(std::string_view name, NameRole role);

// `base` joined with every part by "/". Fails with kInvalidArgument when
// the result does not lie under `base` (REQUIRES: the parts were checked
// with CheckName, so this never fails for them).
common::Result<std::string> JoinUnder(std::string_view base,
                                      std::initializer_list<std::string_view> parts);

// `name` with ASCII letters lower-cased; other bytes unchanged.
std::string ToLowerAscii(std::string_view name);

}  // namespace brenvik::storage::persistence
