/*
 * Turns doubles and UTF-8 names into display text. FloatText sorts out the special values by their
 * bits, then tries fixed notation and falls back to exponent notation for values too small or too
 * long for it. NameText decodes a name into 16-bit units first and hands them to the platform's
 * conversion only if the whole name decoded.
 */
#include "outputlog/valuetext.h"

#include "platform/locale.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace patests {
namespace {

constexpr int kDigits = 15;
constexpr std::uint64_t kSignBit = 0x8000000000000000ull;
constexpr std::uint64_t kExponentBits = 0x7FF0000000000000ull;
constexpr std::uint64_t kMantissaBits = 0x000FFFFFFFFFFFFFull;

// Values are classified by their bits: comparing a NaN or a denormal would fault with the GUI
// thread's exception mask.
std::uint64_t Magnitude(double value) {
    return std::bit_cast<std::uint64_t>(value) & ~kSignBit;
}

std::string Render(double value, std::chars_format format, int precision) {
    // The longest fixed text, a sign, 309 integer digits, the point and 15 decimals, takes 326
    // characters, so it fits.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    return std::string(buffer, result.ptr);
}

void StripTrailingZeros(std::string& digits) {
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
    }
}

std::string ExponentText(double value, char separator) {
    // One digit before the point and 14 after make 15 significant digits; 0.00000125 becomes
    // 1.25000000000000e-06 and ends as 1.25E-6.
    std::string text = Render(value, std::chars_format::scientific, kDigits - 1);
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    // Going through an integer drops the plus sign and the leading zeros of the exponent.
    const int exponent = std::stoi(text.substr(e + 1));
    const std::size_t point = mantissa.find('.');
    if (point != std::string::npos) {
        StripTrailingZeros(mantissa);
        if (mantissa.back() == '.') {
            mantissa.pop_back();
        } else {
            mantissa[point] = separator;
        }
    }
    return mantissa + "E" + std::to_string(exponent);
}

std::optional<std::string> FixedText(double value, char separator) {
    std::string text = Render(value, std::chars_format::fixed, kDigits);
    const bool negative = text.front() == '-';
    const std::size_t sign = negative ? 1 : 0;
    const std::size_t point = text.find('.');
    // Too many characters before the point: 1e15 has 16, so the caller writes it as 1E15.
    if (point > kDigits) {
        return std::nullopt;
    }
    text[point] = separator;
    const std::size_t keep = 16 + sign;
    if (text.size() > keep && point < kDigits + sign) {
        text.resize(keep);
    }
    // The separator stops the stripping, so 44100.0000000000 shrinks to 44100. and keeps its
    // integer zeros before the separator goes too.
    StripTrailingZeros(text);
    if (text.back() == separator) {
        text.pop_back();
    }
    return text;
}

// Appends one code unit from a sequence of `count` continuation bytes after the lead byte.
bool DecodeSequence(const unsigned char*& byte, int count, char16_t& unit) {
    std::uint32_t value = *byte & 0x3Fu;
    ++byte;
    for (int i = 0; i < count; ++i, ++byte) {
        if (*byte < 0x80 || *byte > 0xBF) {
            return false; // also the terminating NUL of a cut-off sequence
        }
        value = (value << 6) | (*byte & 0x3Fu);
    }
    // A three-byte lead leaves its 0x20 bit above bit 15, and the mask removes it: E2 82 AC gives
    // 0x220AC, then 0x20AC.
    unit = static_cast<char16_t>(value & 0xFFFFu);
    return true;
}

} // namespace

std::string FloatText(double value, char separator) {
    const std::uint64_t magnitude = Magnitude(value);
    if ((magnitude & kExponentBits) == kExponentBits) {
        if ((magnitude & kMantissaBits) != 0) {
            return "NAN";
        }
        // Equal only when the sign bit was clear.
        return magnitude == std::bit_cast<std::uint64_t>(value) ? "INF" : "-INF";
    }
    if (magnitude == 0) {
        return "0";
    }
    // With the sign removed, bit patterns order as the values do, so denormals land here without a
    // floating-point comparison.
    if (magnitude < std::bit_cast<std::uint64_t>(0.00001)) {
        return ExponentText(value, separator);
    }
    if (std::optional<std::string> fixed = FixedText(value, separator)) {
        return *fixed;
    }
    return ExponentText(value, separator);
}

std::string FloatText(double value) {
    return FloatText(value, platform::DecimalSeparator());
}

std::string NameText(const char* name, const std::string& charset) {
    if (name == nullptr) {
        return {};
    }
    std::u16string units;
    const auto* byte = reinterpret_cast<const unsigned char*>(name);
    while (*byte != 0) {
        if (*byte < 0x80) {
            units.push_back(*byte++);
            continue;
        }
        char16_t unit = 0;
        if (!DecodeSequence(byte, (*byte & 0x20u) ? 2 : 1, unit)) {
            return {};
        }
        units.push_back(unit);
    }
    return platform::ToEightBit(units, charset);
}

std::string NameText(const char* name) {
    return NameText(name, platform::EightBitCharset());
}

} // namespace patests
