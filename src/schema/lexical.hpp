// Lexical forms of the value types the schema data names ("Int32Value",
// "OnOffValue", "EnumValue<...>", "ListValue<...>", ...): whether a text has
// the form, and the readers behind it (booleans, floating-point numbers,
// decimals, base64, XSD-style patterns through a process-wide cache of
// compiled expressions). Nothing here fails as an operation: a form that
// cannot be decided adds a gap text and counts as valid. Builds on data.hpp
// and the enumeration map of index.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "schema/data.hpp"

namespace schema {

// Whether `value` has the lexical form of the value type `type`.
bool lexical(std::string_view type, std::string_view value, GapSet& gaps);

// true/false for the spellings of "BooleanValue" (trimmed) and "OnOffValue"
// (untrimmed); none for any other type or text.
std::optional<bool> boolean(std::string_view type, std::string_view value);

// A floating-point number in the data's lexical form ("INF", "-INF", "NaN",
// or decimal digits with optional point and exponent); single precision
// rounds through float. Out-of-range magnitudes read as infinity.
std::optional<double> read_float(std::string_view text, bool single);

// Whether `text` is a decimal; values that would need rounding are valid and
// add "decimal:precision-rounding".
bool decimal(std::string_view text, GapSet& gaps);

// Decodes standard base64, ignoring spaces, tabs, line feeds and carriage
// returns; none when the text is not base64.
std::optional<std::string> base64(std::string_view text);

// Whether the whole value matches the pattern. A pattern the engine cannot
// take (or one holding "-[", a class subtraction) adds "pattern:<pattern>"
// and counts as a match. Each pattern text is compiled once per process.
bool pattern(std::string_view pattern_text, std::string_view value, GapSet& gaps);

// A signed 128-bit decimal integer: optional sign, then digits only.
std::optional<__int128> read_integer(std::string_view text);

}  // namespace schema
