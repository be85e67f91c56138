#pragma once

// The four libsndfile functions that the recording file uses, from the library opened the first
// time a recording is written rather than with the program: libsndfile brings seven codec
// libraries, which the window's start-up need not load. The names are ours, so nothing here
// stands in for the library's own symbols in a process that also loads it (libpulse does).

#include <sndfile.h>

#include <string>

namespace loopback {

struct Sndfile {
    decltype(&sf_open_fd) openFd = nullptr;
    decltype(&sf_strerror) strerror = nullptr;
    decltype(&sf_writef_float) writefFloat = nullptr;
    decltype(&sf_close) close = nullptr;
    // Why there are none of the functions above; empty when there are all four.
    std::string reason;
};

// Opened once, on the first call.
const Sndfile& SndfileLibrary();

} // namespace loopback
