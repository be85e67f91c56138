#pragma once

// Text that may be built inside a signal handler: a fixed buffer, no allocation, no locale. For
// stderr it is written with write(2) whenever it fills and at the end; otherwise it is kept (and
// cut at the buffer's size).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

class SignalSafeText {
public:
    explicit SignalSafeText(bool toStderr = true) : toStderr_(toStderr) {}
    ~SignalSafeText() { Flush(); }
    SignalSafeText(const SignalSafeText&) = delete;
    SignalSafeText& operator=(const SignalSafeText&) = delete;

    SignalSafeText& Add(std::string_view text);
    SignalSafeText& Add(char c);
    SignalSafeText& Decimal(std::int64_t value);
    SignalSafeText& Hex(std::uintptr_t value);
    // Milliseconds as seconds to one decimal, none when it is 0 ("52.3", "10").
    SignalSafeText& Seconds(std::int64_t milliseconds);
    // The program's name and ": ", the start of every line this program writes to stderr.
    SignalSafeText& Prefix();
    // Writes what the buffer holds to stderr.
    void Flush();
    // What a text not meant for stderr holds.
    std::string_view View() const { return {buffer_, used_}; }

private:
    bool toStderr_;
    char buffer_[512];
    std::size_t used_ = 0;
};

// Writes all of `text` to `fd`, as far as it can; async-signal-safe.
void WriteFully(int fd, std::string_view text) noexcept;

// One line on stderr in a single write, so that lines of several threads do not mix.
void WriteErrorLine(std::string_view text);

} // namespace platform
