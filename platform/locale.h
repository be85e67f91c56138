#pragma once

#include <string>

// The user's locale as far as texts need it: decimal separator and 8-bit character set.
namespace platform {

// Reads the decimal separator and the character set from the process locale once; call after
// the application object has set the locale from the environment.
void ReadLocaleSettings();

// '.' until ReadLocaleSettings has found another.
char DecimalSeparator();

// Name of the locale's character set as iconv knows it (for example "UTF-8" or
// "ANSI_X3.4-1968"); "ANSI_X3.4-1968" until ReadLocaleSettings has run.
const std::string& EightBitCharset();

// Makes names UTF-8 whatever the locale says, for output that must be UTF-8 (JSON).
void UseUtf8Charset();

// Converts 16-bit code units one by one into the given character set; a unit the set cannot
// hold becomes '?'.
std::string ToEightBit(const std::u16string& units, const std::string& charset);

} // namespace platform
