#pragma once

// Shared libraries opened at run time.

#include <string>

namespace platform {

struct OpenedLibrary {
    void* handle = nullptr; // null when it could not be opened
    std::string reason;     // the loader's, when it could not
};

// Opens `file` with every symbol resolved at once. A name without a slash is searched for as
// the dynamic linker searches for a program's libraries. Never closed: the library's threads may
// outlive any use of it.
OpenedLibrary OpenLibrary(const std::string& file);

// The function or object `name` of an opened library; null when it has none.
void* LibrarySymbol(void* handle, const char* name);

// The full path of the file the loader opened for `handle`.
std::string LibraryPath(void* handle);

} // namespace platform
