// Decimal text of numbers for the writer and for the value descriptions in refusal messages:
// integers exact, floats in their shortest round-trip digits laid out plain or with an exponent.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::json {

/// Appends `value` in decimal (no sign, no leading zeros).
void append_u64(std::string& out, uint64_t value);

/// Appends `value` in decimal with a leading '-' when negative.
void append_i64(std::string& out, int64_t value);

/// Appends a finite double in its shortest round-trip digits: plain layout (with at least one digit
/// after the point) when the decimal exponent is -5..15, else `d[.ddd]e±X`. NaN and the
/// infinities append `null`: JSON has no form for them.
void append_f64(std::string& out, double value);

/// The same layouts with the shortest digits that read back as the same 32-bit value.
void append_f32(std::string& out, float value);

}  // namespace morvane::json
