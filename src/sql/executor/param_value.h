#pragma once

#include <cstdint>
#include <string>

namespace brenvik::sql::executor {

// One value bound to a "?" placeholder of a prepared statement, as the
// client sent it in COM_STMT_EXECUTE.
struct ParamValue {
  enum class Type : uint8_t {
    kNull,
    kInt,       // int_value
    kUInt,      // uint_value (an unsigned integer type)
    kDouble,    // double_value (FLOAT or DOUBLE)
    kDecimal,   // text: the decimal number as the client wrote it
    kString,    // text
    kBytes,     // text: a blob's bytes
    kDate,      // text: "YYYY-MM-DD"
    kDateTime,  // text: "YYYY-MM-DD HH:MM:SS[.ffffff]"
    kTime,      // text: "[-]H...H:MM:SS[.ffffff]"
  };
  Type type = Type::kNull;
  int64_t int_value = 0;
  uint64_t uint_value = 0;
  double double_value = 0;
  std::string text;
};

}  // namespace brenvik::sql::executor
