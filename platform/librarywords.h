#pragma once

// The library's own words: what the audio library (and alsa-lib, libjack, libpulse under it)
// writes to stdout and stderr, caught line by line with the call that was running when it came.
// Catching moves the process's fds 1 and 2 onto pipes; the program's own lines go to duplicates
// of the original ones (ToolStdout, ToolStderr), so nothing of the library's mixes with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where the program writes its own lines: the original stdout and stderr, also while catching.
// Async-signal-safe.
int ToolStdout() noexcept;
int ToolStderr() noexcept;
// Writes all of `text` to ToolStdout, ToolStderr.
void WriteToolStdout(std::string_view text);
void WriteToolStderr(std::string_view text);

// The host API's own error after a failed call, as Pa_GetLastHostErrorInfo gave it.
struct HostError {
    int hostApiType = 0;
    long code = 0;
    std::string text;
};

struct CaughtLine {
    std::string text;
    std::int64_t timeMs = 0; // of its first appearance, since catching started
    int count = 1;           // identical lines under one call are folded
};

// A failing answer that is no number: a null record.
inline constexpr long kNullAnswer = 0;

// The lines one library call wrote, and its failure.
struct CaughtCall {
    std::string call; // empty: lines written between calls, by the library's own threads
    std::optional<int> device;
    std::string deviceName;
    std::int64_t timeMs = 0;     // when the call began (between calls: the first line)
    std::optional<long> failure; // the failing answer, as the caller noted it
    std::optional<HostError> hostError;
    std::vector<CaughtLine> lines;
};

namespace librarywords {

// Moves fds 1 and 2 onto pipes and starts the thread that reads them. Returns false, and
// leaves everything as it was, when it cannot; once started, later calls do nothing.
bool StartCatching();
// Back to the original fds, with whatever is left read; for tests.
void StopCatching();
bool Catching() noexcept;

// Everything caught since the last take, in order; calls that wrote nothing and carry no host
// error are left out.
std::vector<CaughtCall> TakeCaught();

// At the process's exit, after main: catching stops and what is left (the library's exit
// handlers write too) goes to `tell`, which must need nothing that exit has destroyed.
using ExitTeller = void (*)(const std::vector<CaughtCall>& calls);
void SetExitTeller(ExitTeller tell);
// When the process gives up on a hung call: tells what is caught so far, the running calls' lines
// too (the hung call's are the ones that say why), through the exit teller.
void TellBeforeGivingUp();

// The call that ended last on this thread (0: none while catching), for NoteFailure: reading
// the host error is a call of its own.
std::uint64_t LastEndedCall() noexcept;
// Notes on that call that it failed with `answer`, and the host API's error where there is one.
void NoteFailure(std::uint64_t call, long answer, std::optional<HostError> hostError);

} // namespace librarywords

// One library call, for the time it runs: lines read meanwhile are its lines. When it ends, what
// it wrote is read before the next call can start on this thread. Used by CallForeign.
class CaughtCallScope {
public:
    explicit CaughtCallScope(const char* name);
    ~CaughtCallScope();
    CaughtCallScope(const CaughtCallScope&) = delete;
    CaughtCallScope& operator=(const CaughtCallScope&) = delete;

private:
    std::uint64_t serial_ = 0; // 0: not catching
};

// The device that the calls on this thread are about while one lives (a probe's Device[N]).
class DeviceScope {
public:
    explicit DeviceScope(int index);
    ~DeviceScope();
    DeviceScope(const DeviceScope&) = delete;
    DeviceScope& operator=(const DeviceScope&) = delete;
    // Names the device of the innermost scope on this thread, once its record is read.
    static void Name(std::string_view name);

private:
    DeviceScope* outer_;
    int index_;
    std::string name_;
    friend struct DeviceScopeAccess;
};

} // namespace platform
