#pragma once

// The PortAudio library behind the boundary (libraryboundary.cpp): opened at the first call that
// needs it, each function resolved by name. A library that cannot be opened, or a function it
// lacks, fails that call with a LibraryFault, as a crash inside it would.

#include "diagnostics/libraryfunctions.h"

#include <optional>
#include <string>
#include <string_view>

namespace portaudiolibrary {

// The library file opened unless set otherwise, found the way the dynamic linker finds it.
inline constexpr const char* kDefaultFile = "libportaudio.so.2";

// One pointer per library function; null where the library lacks it.
struct Functions {
#define PADIAG_FUNCTION_POINTER(Result, Name, Parameters, Arguments)                               \
    Result(*Name) Parameters = nullptr;
    PORTAUDIO_FUNCTIONS(PADIAG_FUNCTION_POINTER)
#undef PADIAG_FUNCTION_POINTER
};

// Opens `file` instead of the default from now on: a path, whatever its file name. Returns the
// loader's reason when it cannot be opened; the choice then stays as it was.
std::optional<std::string> OpenFile(const std::string& file);

// The full path of the library in use; empty while none is loaded.
std::string LoadedPath();

// Pa_GetVersionText's answer, byte for byte, from the library in use (which it loads); the
// library need not be initialised.
std::string VersionText();

// Whether the library in use has the function `name` (one of libraryfunctions.h's), loading it
// if need be; false when it cannot be loaded.
bool Exports(std::string_view name);

// Every call goes to `functions` instead of a loaded library, until called again; `name` names
// them in reports ("Pa_GetVersion: not in <name>"). Null goes back to the library file.
void Provide(const Functions* functions, const std::string& name);

// `hook` runs once, on the thread of the next call that uses a library (loading the file, or
// going to a provider), before anything of the library runs: what must be ready for the
// library's first words (catching its output) then costs nothing to a run that never calls it.
// Null for none.
void BeforeFirstUse(void (*hook)());

// For tests: the file the next call opens when no library is loaded; forgets the loaded one.
void UseFile(const std::string& file);

} // namespace portaudiolibrary
