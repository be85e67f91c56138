#pragma once

// --loopback on the command line: the loopback test between two devices, or a scan of every
// output with every input, its lines on stdout. Returns the process's exit status.

#include "terminal/commandline.h"

#include "loopback/devices.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class InterruptWatch;

// Needs the application object and the probe module's start-up.
int RunLoopback(const CommandLine& command);

// What every mode that runs streams does around its work: the lines to stdout, --monitor's
// setting made before the library starts its threads, Ctrl+C watched, --host-api applied, a
// library fault reported; `mode` answers the status. Returns the process's exit status.
int RunStreamMode(const CommandLine& command,
                  const std::function<int(const CommandLine&, InterruptWatch&)>& mode);

// The device that `text` names, with channels on the side asked for; else the usage error on
// stderr, beginning with `option` ("--loopback output 7: ...").
std::optional<loopback::Endpoint> DeviceFor(const char* option,
                                            const std::vector<loopback::Endpoint>& devices,
                                            const std::string& text, bool output);
