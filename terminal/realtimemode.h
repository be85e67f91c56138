#pragma once

#include "terminal/commandline.h"

// --realtime-check: whether this machine is ready for real-time audio, one line per check and a
// summary; the exit status says whether any check is not ready.
int RunRealtimeCheck(const CommandLine& command);
