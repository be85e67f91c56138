/*
 * Keeps the locale's decimal separator and character set name in two process-wide variables and
 * converts UTF-16 units to 8-bit text. ReadLocaleSettings overwrites both starting values, so
 * UseUtf8Charset has to come after it to last. The conversion takes its target set as an argument
 * and does not look at the stored name. Nothing locks the variables.
 */
#include "platform/locale.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>

namespace platform {
namespace {

char decimalSeparator = '.';
std::string charset = "ANSI_X3.4-1968";

bool IsUtf8(const std::string& name) {
    return name == "UTF-8" || name == "utf-8" || name == "UTF8" || name == "utf8";
}

bool IsSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// One unit needs at most three bytes: 0x20AC gives E2 82 AC. Surrogates must be filtered out by
// the caller.
void AppendUtf8(std::string& out, char16_t unit) {
    if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

// One code unit through iconv; false when the character set has no such character.
bool AppendConverted(iconv_t converter, std::string& out, char16_t unit) {
    // Low byte first on any host, to match the UTF-16LE given to iconv_open.
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char buffer[16];
    char* inPtr = in;
    std::size_t inLeft = sizeof in;
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    // Returns the reused converter to its initial state before each unit.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
        return false;
    }
    out.append(buffer, outPtr);
    return true;
}

} // namespace

void ReadLocaleSettings() {
    const lconv* conventions = localeconv();
    decimalSeparator = (conventions != nullptr && conventions->decimal_point != nullptr &&
                        conventions->decimal_point[0] != '\0')
                           ? conventions->decimal_point[0]
                           : '.';
    const char* codeset = nl_langinfo(CODESET);
    charset = (codeset != nullptr && codeset[0] != '\0') ? codeset : "ANSI_X3.4-1968";
}

char DecimalSeparator() {
    return decimalSeparator;
}

void UseUtf8Charset() {
    charset = "UTF-8";
}

// The reference is to the stored string, so a later change of setting shows through it.
const std::string& EightBitCharset() {
    return charset;
}

std::string ToEightBit(const std::u16string& units, const std::string& targetCharset) {
    std::string out;
    if (IsUtf8(targetCharset)) {
        for (char16_t unit : units) {
            if (IsSurrogate(unit)) {
                out.push_back('?');
            } else {
                AppendUtf8(out, unit);
            }
        }
        return out;
    }
    iconv_t converter = iconv_open(targetCharset.c_str(), "UTF-16LE");
    // For a name iconv does not know, ASCII is used, and other characters become '?'.
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        converter = iconv_open("ASCII", "UTF-16LE");
    }
    for (char16_t unit : units) {
        if (IsSurrogate(unit) || !AppendConverted(converter, out, unit)) {
            out.push_back('?');
        }
    }
    iconv_close(converter);
    return out;
}

} // namespace platform
