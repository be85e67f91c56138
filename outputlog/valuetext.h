#pragma once

// How the library's floating-point values and names become text.

#include <string>

namespace patests {

// General format with 15 significant digits; `separator` replaces the decimal point.
// NaN and infinities are written "NAN", "INF" and "-INF".
std::string FloatText(double value, char separator);
// With the user's decimal separator.
std::string FloatText(double value);

// Decodes a NUL-terminated UTF-8 name into 16-bit code units and converts them into the given
// 8-bit character set. A null pointer or a malformed sequence anywhere gives the empty text.
std::string NameText(const char* name, const std::string& charset);
// Into the locale's 8-bit character set.
std::string NameText(const char* name);

} // namespace patests
