/*
 * Opens shared libraries through the dynamic loader, looks up symbols by the handle that opening
 * gives, and asks the loader which file stands behind that handle.
 */
#include "platform/sharedlibrary.h"

#include "platform/fpu.h"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>

namespace platform {

OpenedLibrary OpenLibrary(const std::string& file) {
    OpenedLibrary library;
    // Its constructors are foreign code and may start threads.
    const AllExceptionsMasked masked;
    // Clears any earlier error, so that the reason read after a failed dlopen is that of this
    // call.
    dlerror();
    library.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library.handle == nullptr) {
        const char* reason = dlerror();
        library.reason = reason != nullptr ? reason : "unknown reason";
    }
    return library;
}

void* LibrarySymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}

std::string LibraryPath(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(map->l_name, error);
    // The loader's own name serves when no absolute path can be formed.
    return error ? std::string(map->l_name) : path.lexically_normal().string();
}

} // namespace platform
