/*
 * Loads libsndfile at run time and hands out its four functions as one shared record, complete or
 * empty with a reason.
 */
#include "loopback/sndfile.h"

#include "platform/sharedlibrary.h"

namespace loopback {

namespace {

constexpr const char* kSndfile = "libsndfile.so.1";

template <typename Function>
void Bind(void* handle, const char* name, Function& function, std::string& reason) {
    function = reinterpret_cast<Function>(platform::LibrarySymbol(handle, name));
    // Keeps the first missing name; later ones do not overwrite it.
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
    // One missing function discards the others too, so testing any one pointer is enough.
    return library.reason.empty() ? library : Sndfile{.reason = library.reason};
}

} // namespace

const Sndfile& SndfileLibrary() {
    // Initialised once even when threads race; a failed open is remembered and not tried again.
    static const Sndfile library = Open();
    return library;
}

} // namespace loopback
