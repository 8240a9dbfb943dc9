#pragma once

#include <string>

#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// The default text form of a value, used for result cells and index keys:
// integers in decimal; floats as the shortest decimal that reads back as the
// same float, in exponent form (1e+06, 1.5e-07) when the decimal exponent
// is below -4 or at least 6; text as it is; booleans as "true" and "false";
// byte strings as their bytes in decimal inside brackets ("[104 105]");
// null as "NULL".
std::string ValueText(const Value& value);

// Appends ValueText(value) to `out`.
void AppendValueText(const Value& value, std::string* out);

}  // namespace brenvik::storage::memory
