// The four libsndfile functions that the recording file uses, defined here in its place: the
// library, and the seven codec libraries it brings, is opened the first time a recording is
// written rather than with the program, whose window then starts without loading them. The
// program is not linked with libsndfile; a program that is (the tests, which read recordings
// back) gets these all the same, and they call the library's own.

#include "platform/sharedlibrary.h"

#include <sndfile.h>

#include <string>

namespace {

constexpr const char* kSndfile = "libsndfile.so.1";

struct Sndfile {
    decltype(&sf_open_fd) openFd = nullptr;
    decltype(&sf_strerror) strerror = nullptr;
    decltype(&sf_writef_float) writefFloat = nullptr;
    decltype(&sf_close) close = nullptr;
    // Why there are none of the functions above.
    std::string reason;
};

template <typename Function>
void Bind(void* handle, const char* name, Function& function, std::string& reason) {
    function = reinterpret_cast<Function>(platform::LibrarySymbol(handle, name));
    if (function == nullptr && reason.empty()) {
        reason = std::string(kSndfile) + " has no " + name;
    }
}

// All four functions, or none and the reason.
Sndfile Open() {
    const platform::OpenedLibrary opened = platform::OpenLibrary(kSndfile);
    if (opened.handle == nullptr) {
        return {.reason = opened.reason};
    }
    Sndfile library;
    Bind(opened.handle, "sf_open_fd", library.openFd, library.reason);
    Bind(opened.handle, "sf_strerror", library.strerror, library.reason);
    Bind(opened.handle, "sf_writef_float", library.writefFloat, library.reason);
    Bind(opened.handle, "sf_close", library.close, library.reason);
    return library.reason.empty() ? library : Sndfile{.reason = library.reason};
}

const Sndfile& Library() {
    static const Sndfile library = Open();
    return library;
}

} // namespace

// Without the library no file is opened, and the reason is the open's error text.
SNDFILE* sf_open_fd(int fd, int mode, SF_INFO* info, int closeDescriptor) {
    const Sndfile& library = Library();
    return library.openFd != nullptr ? library.openFd(fd, mode, info, closeDescriptor) : nullptr;
}

const char* sf_strerror(SNDFILE* file) {
    const Sndfile& library = Library();
    return library.strerror != nullptr ? library.strerror(file) : library.reason.c_str();
}

// The two below are reached only with a file that sf_open_fd opened.
sf_count_t sf_writef_float(SNDFILE* file, const float* samples, sf_count_t frames) {
    const Sndfile& library = Library();
    return library.writefFloat != nullptr ? library.writefFloat(file, samples, frames) : 0;
}

int sf_close(SNDFILE* file) {
    const Sndfile& library = Library();
    return library.close != nullptr ? library.close(file) : SF_ERR_SYSTEM;
}
