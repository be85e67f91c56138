// The library boundary: defines every function listed in libraryfunctions.h with the library's
// signature. Each call resolves the library's function (or a provider's), and is made through
// platform::CallForeign, which records it and recovers from a crash inside it.

#include "diagnostics/libraryoutcome.h"
#include "diagnostics/portaudiolibrary.h"
#include "diagnostics/probesupport.h"
#include "platform/foreigncall.h"
#include "platform/sharedlibrary.h"

#include <atomic>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace portaudiolibrary {
namespace {

struct Loaded {
    void* handle = nullptr;
    std::string path;
    Functions functions; // resolved so far
};

std::string libraryFile = kDefaultFile;
Loaded loaded;
const Functions* provided = nullptr;
std::string providedName;
std::atomic<void (*)()> beforeFirstUse{nullptr};

// Runs the hook once: a call on another thread that comes meanwhile does not run it again.
void FirstUse() {
    if (beforeFirstUse.load(std::memory_order_relaxed) != nullptr) {
        if (void (*const hook)() = beforeFirstUse.exchange(nullptr)) {
            hook();
        }
    }
}

[[noreturn]] void Fail(const char* name, const std::string& reason) {
    throw platform::LibraryFault(std::string(name) + ": " + reason);
}

// Opens the library file unless one is loaded; the loader's reason when it cannot. A library
// that could not be opened is tried again at the next call: it may have been installed meanwhile.
std::optional<std::string> TryLoad() {
    if (loaded.handle != nullptr) {
        return std::nullopt;
    }
    FirstUse();
    const platform::OpenedLibrary library = platform::OpenLibrary(libraryFile);
    if (library.handle == nullptr) {
        return library.reason;
    }
    loaded.handle = library.handle;
    loaded.path = platform::LibraryPath(library.handle);
    return std::nullopt;
}

void Load(const char* name) {
    if (const std::optional<std::string> reason = TryLoad()) {
        Fail(name, "the PortAudio library could not be loaded: " + *reason);
    }
}

// The loaded library's function, looked up once; null where it has none.
template <typename Function> Function Lookup(Function Functions::*member, const char* name) {
    Function& function = loaded.functions.*member;
    if (function == nullptr) {
        function = reinterpret_cast<Function>(platform::LibrarySymbol(loaded.handle, name));
    }
    return function;
}

template <typename Function> Function Resolve(Function Functions::*member, const char* name) {
    if (provided != nullptr) {
        FirstUse();
        if (provided->*member == nullptr) {
            Fail(name, "not in " + providedName);
        }
        return provided->*member;
    }
    Load(name);
    const Function function = Lookup(member, name);
    if (function == nullptr) {
        Fail(name, "not in " + loaded.path);
    }
    return function;
}

// The function where the library has it, else null: an older build may lack it.
template <typename Function> Function Optional(Function Functions::*member, const char* name) {
    if (provided != nullptr) {
        return provided->*member;
    }
    return TryLoad() ? nullptr : Lookup(member, name);
}

// pa_front.c sets the host error only where a host API answers paUnanticipatedHostError, and
// never clears it: after any other answer it would be an older call's.
std::optional<platform::HostError> HostErrorAfter(long answer) {
    if (answer != paUnanticipatedHostError) {
        return std::nullopt;
    }
    const auto read = Optional(&Functions::Pa_GetLastHostErrorInfo, "Pa_GetLastHostErrorInfo");
    if (read == nullptr) {
        return std::nullopt;
    }
    const PaHostErrorInfo* info = platform::CallForeign("Pa_GetLastHostErrorInfo", read);
    if (info == nullptr) {
        return std::nullopt;
    }
    // Read as a number: pa_front.c's "none yet" is (PaHostApiTypeId)-1, not one of the enum's
    // values.
    int type = 0;
    static_assert(sizeof type == sizeof info->hostApiType);
    std::memcpy(&type, &info->hostApiType, sizeof type);
    if (type < 0) {
        return std::nullopt;
    }
    return platform::HostError{type, info->errorCode,
                               info->errorText != nullptr ? info->errorText : ""};
}

// Answers that say a call failed: a negative error code or count, or no record. A missing
// default device (paNoDevice) is an answer, not a failure.
template <typename Result> std::optional<long> FailureOf(std::string_view name, Result result) {
    if constexpr (std::is_pointer_v<Result>) {
        const bool record = name == "Pa_GetDeviceInfo" || name == "Pa_GetHostApiInfo" ||
                            name == "Pa_GetStreamInfo" || name == "Pa_GetLastHostErrorInfo";
        return record && result == nullptr ? std::optional<long>(platform::kNullAnswer)
                                           : std::nullopt;
    } else if constexpr (std::is_integral_v<Result>) {
        const bool device =
            name == "Pa_GetDefaultInputDevice" || name == "Pa_GetDefaultOutputDevice";
        return result < 0 && !device ? std::optional<long>(result) : std::nullopt;
    }
    return std::nullopt;
}

int initTerminateFailures = 0;

template <typename Call> auto Noted(std::string_view name, const Call& call) -> decltype(call()) {
    using Result = decltype(call());
    if constexpr (std::is_void_v<Result>) {
        call();
    } else {
        const Result result = call();
        if constexpr (std::is_same_v<Result, PaError>) {
            if (result != paNoError && (name == "Pa_Initialize" || name == "Pa_Terminate")) {
                ++initTerminateFailures;
            }
        }
        if (const std::optional<long> failure = FailureOf(name, result)) {
            const std::uint64_t ended = platform::librarywords::LastEndedCall();
            if (ended != 0) {
                platform::librarywords::NoteFailure(ended, *failure, HostErrorAfter(*failure));
            }
        }
        return result;
    }
}

// Whether the library in use has the function, without failing when it has not.
template <typename Function> bool Has(Function Functions::*member, const char* name) {
    if (provided != nullptr) {
        return provided->*member != nullptr;
    }
    return !TryLoad() && Lookup(member, name) != nullptr;
}

} // namespace

std::optional<std::string> OpenFile(const std::string& file) {
    const std::string previous = libraryFile;
    // A bare file name means the file here, not one the loader would search for.
    UseFile(file.find('/') == std::string::npos ? "./" + file : file);
    const std::optional<std::string> reason = TryLoad();
    if (reason) {
        UseFile(previous);
    }
    return reason;
}

std::string LoadedPath() {
    return provided != nullptr ? providedName : loaded.path;
}

std::string VersionText() {
    return patests::LibraryText(Pa_GetVersionText());
}

bool Exports(std::string_view name) {
#define PADIAG_EXPORTS(Result, Name, Parameters, Arguments)                                        \
    if (name == #Name) {                                                                           \
        return Has(&Functions::Name, #Name);                                                       \
    }
    PORTAUDIO_FUNCTIONS(PADIAG_EXPORTS)
#undef PADIAG_EXPORTS
    return false;
}

void BeforeFirstUse(void (*hook)()) {
    beforeFirstUse.store(hook);
}

void Provide(const Functions* functions, const std::string& name) {
    provided = functions;
    providedName = name;
}

void UseFile(const std::string& file) {
    libraryFile = file;
    loaded = Loaded{};
}

} // namespace portaudiolibrary

int patests::InitTerminateFailures() {
    return portaudiolibrary::initTerminateFailures;
}

#define BOUNDARY_CALL(Result, Name, Parameters, Arguments)                                         \
    extern "C" Result Name Parameters {                                                            \
        const auto function =                                                                      \
            portaudiolibrary::Resolve(&portaudiolibrary::Functions::Name, #Name);                  \
        return portaudiolibrary::Noted(#Name, [&] {                                                \
            return platform::CallForeign(#Name, [&] { return function Arguments; });               \
        });                                                                                        \
    }

PORTAUDIO_FUNCTIONS(BOUNDARY_CALL)
