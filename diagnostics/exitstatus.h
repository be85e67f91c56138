/*
 * Pairs each number the process can end with and a description of when it does. The table uses the
 * constants instead of repeating their numbers, so a changed value carries over, but a new status
 * needs both a constant and a row.
 */
#pragma once

// The program's exit statuses: one table for the code, --help, the README and the manual page.

namespace exitstatus {

inline constexpr int kSuccess = 0;
// Covers bad results as well as library errors: a scan in which no pair hears ends with this too.
inline constexpr int kLibraryFailure = 1;
inline constexpr int kUsage = 2;
// Unlike kLibraryFailure, where a call returned an error, here the call crashed, aborted or could
// not be made.
inline constexpr int kFault = 3;
inline constexpr int kHung = 4;
// 128 + the signal's number, as a shell reports a process ended by it.
inline constexpr int kInterrupted = 130;
// SIGTERM is signal 15, and 128 + 15 = 143.
inline constexpr int kTerminated = 143;

struct Row {
    int status;
    const char* meaning;
};

// The compiler joins the adjacent literals of a meaning into one text without line breaks. Each
// piece except the last therefore has to end with its own space, or two words run together.
inline constexpr Row kTable[] = {
    {kSuccess, "every probe ran to its end, and nothing failed; --loopback: sound flows without "
               "glitches (a scan: at least one pair hears); --promises: no promise is broken; "
               "--realtime-check: no check is not ready"},
    {kLibraryFailure,
     "the library reported a failure that the report shows as an error: "
     "Pa_Initialize or Pa_Terminate failed in some probe, or a device in "
     "TestStreams was not judged working; --loopback: no signal arrived, "
     "glitches were found, a stream could not be opened or started, or "
     "--loopback-wav could not write its file (a scan: no pair hears); --promises: a "
     "promise is broken; --realtime-check: a check is not ready"},
    {kUsage, "a usage error: an unknown option or probe, a host API the library does not offer, "
             "a --library file that cannot be opened, a --loopback device the host API does not "
             "offer or that lacks output (input) channels, --monitor where the input cannot "
             "record the output's monitor, the window without a display"},
    {kFault, "a library call crashed or aborted, or could not be made (the library could not "
             "be loaded, or lacks the function); it is reported on stderr, that probe ends and "
             "the report goes on with the next probe"},
    {kHung, "a library call has not returned within --hang-limit seconds (default 30), as when "
            "a sound server goes away during a test: the call is named on stderr, the lines "
            "written so far stand, and the run is given up"},
    {kInterrupted, "interrupted by SIGINT (Ctrl+C)"},
    {kTerminated, "interrupted by SIGTERM"},
};

} // namespace exitstatus
