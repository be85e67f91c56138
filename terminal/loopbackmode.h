#pragma once

// --loopback on the command line: the loopback test between two devices, or a scan of every
// output with every input, its lines on stdout. Returns the process's exit status.

#include "terminal/commandline.h"

// Needs the application object and the probe module's start-up.
int RunLoopback(const CommandLine& command);
