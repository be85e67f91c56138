#pragma once

// A copy of the running probe's lines that a signal handler may read at any moment, even while
// the GUI thread changes it: the crash note of a fault that ends the process shows them.

#include "platform/signalsafe.h"

#include <string_view>

namespace platform {

// GUI thread only.
void KeepProbeLine(std::string_view text);
void ForgetProbeLines();

// Async-signal-safe. Writes the kept lines, each indented, a CR LF inside a line starting a new
// indented line; "none" when there are none. A copy changed meanwhile may come out cut short.
void WriteProbeLines(SignalSafeText& out);

} // namespace platform
