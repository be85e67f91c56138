#pragma once

// The report mode and the informational modes: no window, no display; the probes' lines go to
// stdout, everything else to stderr. Each returns the process's exit status.

#include "app/commandline.h"

// Needs the application object and the probe module's start-up.
int RunReport(const CommandLine& command);
int ListHostApis();
int PrintVersion();

// Applies --library, if given, before anything else uses the library: the file must open. Returns
// the usage error's status when it does not, with the loader's reason on stderr.
std::optional<int> ApplyLibraryChoice(const std::string& path);

// Applies --host-api (not "all") for the window or the report: the probes then use that host
// API. Returns an exit status when the program cannot go on: the library does not offer it
// (with the line that lists what it offers on stderr), or a library call failed or crashed.
std::optional<int> ApplyHostApiChoice(const std::string& name);
