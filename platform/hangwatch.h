#pragma once

// Names a foreign call on the GUI thread that has not returned after a while (10 s), once,
// and says how long it took once it returns. Nothing kills or skips the call; where a mode asks
// for it, the process gives up on a call that runs past a longer limit.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// Starts the watch thread once; later calls only change the threshold (tests shorten it).
void StartHangWatch(std::int64_t thresholdMs = 10000);
// After how long a running call is named.
std::int64_t HangThresholdMs();

// Gives up on the process once a watched call has run for `limitMs` (0: never): names the call
// on stderr and ends the process with `status`. For modes that have written their lines as they
// came: nothing but the hung call is lost.
void GiveUpAfter(std::int64_t limitMs, int status);

// Called on the watch thread when it gives up, after the line on stderr and before the process
// ends, with that line's text (no prefix, no newline) and the exit status: a mode that holds its
// output back writes it there. The main thread is then still inside the library.
using GiveUpHook = void (*)(std::string_view text, int status);
void SetGiveUpHook(GiveUpHook hook);

// Called by the returning call that the watch named.
void ReportHangEnded(const char* name, std::int64_t elapsedMs);

// Between the record of calls and the watch.
inline constexpr std::uint64_t kCallRunning = 1;
inline constexpr std::uint64_t kHangNamed = 2;
struct RunningCall {
    const char* name;
    std::int64_t elapsedMs;
};
// The running call when it has run for at least the threshold and was not named yet; it is then
// marked as named, so that it is named once and its return is reported.
std::optional<RunningCall> ClaimHungCall(std::int64_t thresholdMs) noexcept;

} // namespace platform
