#pragma once

#include <cstdint>
#include <string>

// The one text form of numbers, used wherever a number becomes text: result
// cells, function arguments, comparisons that fall back to text, LIKE
// operands and messages.
namespace brenvik::types {

// Appends `v` in decimal, with a leading "-" when negative.
void AppendInt(int64_t v, std::string& out);
void AppendUint(uint64_t v, std::string& out);

// Appends `v`: a whole number below 10^15 in magnitude as an integer without
// exponent (1500000); any other finite value with the fewest significant
// digits that read back as the same double, in fixed notation when its
// decimal exponent lies in [-5, 14] (0.00001, 1234567.5) and else as
// mantissa, "e", sign and at least two exponent digits (1e+15, 1.5e-07).
// Infinities and not-a-number give "+Inf", "-Inf" and "NaN".
void AppendDouble(double v, std::string& out);

std::string IntText(int64_t v);
std::string DoubleText(double v);

}  // namespace brenvik::types
