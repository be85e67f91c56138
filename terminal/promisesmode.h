#pragma once

#include "terminal/commandline.h"

// --promises: the stream's promises on the devices given (or every device), one line each and a
// summary; the exit status says whether any is broken.
int RunPromises(const CommandLine& command);
