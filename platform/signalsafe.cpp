/*
 * Collects text in a fixed buffer and hands it to write(2). Numbers and prefixes all pass through
 * the one-character Add, which alone guards the buffer's end: for stderr it flushes and goes on,
 * otherwise it drops what no longer fits. Flush and the error line share one path to the original
 * stderr, which repeats short or interrupted writes. The error line builds a std::string, so
 * unlike the rest it allocates and does not belong in a signal handler.
 */
#include "platform/signalsafe.h"

#include "platform/librarywords.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace platform {
namespace {

// The original stderr also while the library's lines are caught: a crash note must reach the user.
void WriteAll(const char* data, std::size_t size) {
    WriteFully(ToolStderr(), std::string_view(data, size));
}

} // namespace

void WriteFully(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        // write may take only a part; the rest goes round again.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

SignalSafeText& SignalSafeText::Add(std::string_view text) {
    for (const char c : text) {
        Add(c);
    }
    return *this;
}

SignalSafeText& SignalSafeText::Add(char c) {
    if (used_ == sizeof buffer_) {
        if (!toStderr_) {
            return *this;
        }
        Flush();
    }
    buffer_[used_++] = c;
    return *this;
}

SignalSafeText& SignalSafeText::Decimal(std::int64_t value) {
    char digits[24];
    std::size_t count = 0;
    // Negated digit by digit so that the most negative value needs no special case.
    const bool negative = value < 0;
    do {
        // The remainder takes the value's sign: -37 yields -7, then -3, stored last digit first.
        const auto digit = static_cast<int>(value % 10);
        digits[count++] = static_cast<char>('0' + (negative ? -digit : digit));
        value /= 10;
    } while (value != 0);
    if (negative) {
        Add('-');
    }
    while (count > 0) {
        Add(digits[--count]);
    }
    return *this;
}

SignalSafeText& SignalSafeText::Hex(std::uintptr_t value) {
    Add("0x");
    bool leading = true;
    for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4) {
        const auto nibble = static_cast<unsigned>((value >> shift) & 0xF);
        // Skips leading zeros but keeps the last digit, so 0 gives 0x0 and 31 gives 0x1f.
        if (nibble == 0 && leading && shift > 0) {
            continue;
        }
        leading = false;
        Add("0123456789abcdef"[nibble]);
    }
    return *this;
}

SignalSafeText& SignalSafeText::Seconds(std::int64_t milliseconds) {
    // Rounded before it is split, so that a carry reaches the seconds: 9960 becomes 100 tenths and
    // reads 10.
    const std::int64_t tenths = (milliseconds + 50) / 100;
    Decimal(tenths / 10);
    return tenths % 10 == 0 ? *this : Add('.').Decimal(tenths % 10);
}

SignalSafeText& SignalSafeText::Prefix() {
    return Add(program_invocation_short_name).Add(": ");
}

void SignalSafeText::Flush() {
    if (!toStderr_) {
        return;
    }
    WriteAll(buffer_, used_);
    used_ = 0;
}

void WriteErrorLine(std::string_view text) {
    std::string line = std::string(program_invocation_short_name) + ": ";
    line.append(text);
    line += '\n';
    WriteAll(line.data(), line.size());
}

} // namespace platform
