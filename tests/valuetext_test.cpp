// Texts of floating-point values and of the library's names.

#include "outputlog/valuetext.h"
#include "platform/fpu.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

namespace {

// Checks two converters against tables of exact expected text: patests::FloatText, which writes a
// double with a given decimal separator, and patests::NameText, which decodes a library name from
// bytes and converts it to a named character set. Each table feeds a parameterised test, so a
// failing row shows up as a separate case. The expected texts pin down odd results too, such as
// cut digits and malformed sequences.
struct FloatCase {
    double value;
    const char* text;
};

// Plain notation is cut after 14 decimals, while exponent notation is rounded to 15 digits:
// 1234567890123456 becomes 1.23456789012346E15. The switch for small values lies just below
// 0.00001, as 0.0000099999 already has an exponent. For large values the minus sign matters:
// 123456789012345 stays plain, but its negative becomes -1.23456789012345E14. Negative zero loses
// its sign.
const FloatCase FloatCases[] = {
    {0.0, "0"},
    {-0.0, "0"},
    {0.09, "0.09"},
    {44100.0, "44100"},
    {8000.0, "8000"},
    {192000.0, "192000"},
    {11025.0, "11025"},
    {512.0 / 44100.0, "0.01160997732426"},
    {1.0 / 3.0, "0.33333333333333"},
    {-1.0 / 3.0, "-0.33333333333333"},
    {0.000001, "1E-6"},
    {-0.000001, "-1E-6"},
    {0.00001, "0.00001"},
    {0.0000099999, "9.9999E-6"},
    {2.0 / 3.0, "0.66666666666666"}, // cut, not rounded
    {10.0 / 3.0, "3.33333333333333"},
    {-10.0 / 3.0, "-3.33333333333333"},
    {123456789012345.0, "123456789012345"},
    {-123456789012345.0, "-1.23456789012345E14"},
    {1234567890123456.0, "1.23456789012346E15"},
    {1e15, "1E15"},
    {0.5, "0.5"},
    {1.5e-7, "1.5E-7"},
    {DBL_MAX, "1.79769313486232E308"},
    {4.9406564584124654e-324, "4.94065645841247E-324"},
    {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    {std::numeric_limits<double>::infinity(), "INF"},
    {-std::numeric_limits<double>::infinity(), "-INF"},
};

class FloatTextTest : public ::testing::TestWithParam<FloatCase> {};

// Runs with the GUI thread's exception mask in force: odd values must not fault.
TEST_P(FloatTextTest, GeneralFormatWithFifteenDigits) {
    platform::RestoreGuiExceptionMask();
    platform::FaultReportScope scope;
    EXPECT_EQ(patests::FloatText(GetParam().value, '.'), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, FloatTextTest, ::testing::ValuesIn(FloatCases));

// The separator applies in exponent notation as well, and a whole number shows none.
TEST(FloatText, UsesTheGivenDecimalSeparator) {
    EXPECT_EQ(patests::FloatText(0.09, ','), "0,09");
    EXPECT_EQ(patests::FloatText(-1.0 / 3.0, ','), "-0,33333333333333");
    EXPECT_EQ(patests::FloatText(1.5e-7, ','), "1,5E-7");
    EXPECT_EQ(patests::FloatText(44100.0, ','), "44100");
}

// The text holds bytes in the target character set, so the same name can be expected as different
// bytes. The label only appears in failure messages.
struct NameCase {
    const char* label;
    const char* bytes;
    const char* charset;
    const char* text;
};

// Overlong forms are decoded by their bits: C1 81 gives (1 << 6) + 1 = 0x41, the letter A. A
// leading 81 is taken as a two-byte lead and gives the same. A broken or cut-off sequence empties
// the whole text, even the good characters before it. A character that the target lacks becomes a
// question mark.
const NameCase NameCases[] = {
    {"ascii unchanged", "hw:0,0 Front", "ANSI_X3.4-1968", "hw:0,0 Front"},
    {"two-byte sequence", "caf\xc3\xa9", "UTF-8", "caf\xc3\xa9"},
    {"three-byte sequence", "\xe2\x82\xac 5", "UTF-8", "\xe2\x82\xac 5"},
    {"latin-1 target", "caf\xc3\xa9", "ISO-8859-1", "caf\xe9"},
    {"outside latin-1", "\xe2\x82\xac", "ISO-8859-1", "?"},
    {"outside ascii", "caf\xc3\xa9", "ANSI_X3.4-1968", "caf?"},
    // 0xF0 leads a three-byte sequence (unit 0x07D8); the 0x80 after it then leads a sequence
    // whose continuation is missing.
    {"0xF0 lead, rest cut off", "\xf0\x9f\x98\x80", "UTF-8", ""},
    {"0xF0 lead as three bytes", "\xf0\x9f\x98", "UTF-8", "\xdf\x98"},
    {"overlong form decoded", "\xc1\x81", "UTF-8", "A"},
    {"continuation byte first", "\x81\x81x", "UTF-8", "Ax"},
    {"cut-off sequence", "abc\xc3", "UTF-8", ""},
    {"bad continuation byte", "ab\xc3(cd", "UTF-8", ""},
    {"surrogate unit", "\xed\xa0\x80", "UTF-8", "?"},
};

class NameTextTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTextTest, DecodesAndConverts) {
    const NameCase& c = GetParam();
    EXPECT_EQ(patests::NameText(c.bytes, c.charset), c.text) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Names, NameTextTest, ::testing::ValuesIn(NameCases));

TEST(NameText, NullIsEmpty) {
    EXPECT_EQ(patests::NameText(nullptr, "UTF-8"), "");
}

} // namespace
