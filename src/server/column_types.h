#pragma once

#include <cstdint>
#include <string_view>

namespace brenvik::server {

// The protocol column type for a column's SQL type name ("INT", "varchar").
// Names are compared whole and without regard to case; a name that is not
// known (or carries a suffix such as "(10)") maps to VAR_STRING.
uint8_t GetMySQLColumnType(std::string_view type_name);

// The default display length for a type name, by the same rules.
uint32_t GetDefaultColumnLength(std::string_view type_name);

// The protocol column flags for a column's attributes.
uint16_t GetMySQLColumnFlags(bool not_null, bool primary_key, bool unique, bool auto_increment);

}  // namespace brenvik::server
