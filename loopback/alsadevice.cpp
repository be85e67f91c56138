/*
 * Finds what an ALSA PCM records from by following its definition through alsa-lib's configuration
 * tree. Both entry points meet in Capture, which answers PortAudio's card names at once and
 * otherwise needs the library resolved and a tree to search. Walker then goes from a PCM's name to
 * its type and on to its slave, a level deeper each time, until it meets pulse, hw or a type with
 * nothing beneath. A failure comes back as Unknown, with the reason in `detail`.
 */
#include "loopback/alsadevice.h"

#include "platform/foreigncall.h"
#include "platform/sharedlibrary.h"

#include <alsa/asoundlib.h>

#include <optional>

namespace loopback {
namespace {

// alsa-lib's configuration functions, resolved once. The program links no audio library: this
// is the one PortAudio's ALSA host API loaded, found again by its name.
struct AlsaLib {
    // decltype takes the signature from the header without evaluating the name, so it leaves no
    // link-time reference to alsa-lib.
    decltype(&snd_config_update) update = nullptr;
    // The address of alsa-lib's own variable, not the tree: the variable is null until a
    // configuration is loaded, so it is read at the time of use.
    snd_config_t** global = nullptr;
    decltype(&snd_config_search_definition) searchDefinition = nullptr;
    decltype(&snd_config_search) search = nullptr;
    decltype(&snd_config_get_type) getType = nullptr;
    decltype(&snd_config_get_string) getString = nullptr;
    decltype(&snd_config_delete) remove = nullptr;
    std::string error; // why it cannot be used
};

// Keeps the first missing name only. After all the calls, an empty `error` means that every
// pointer is set.
template <typename Pointer>
void Resolve(void* handle, const char* name, Pointer& pointer, std::string& error) {
    pointer = reinterpret_cast<Pointer>(platform::LibrarySymbol(handle, name));
    if (pointer == nullptr && error.empty()) {
        error = "alsa-lib lacks " + std::string(name);
    }
}

AlsaLib LoadAlsa() {
    AlsaLib alsa;
    const platform::OpenedLibrary opened = platform::OpenLibrary("libasound.so.2");
    if (opened.handle == nullptr) {
        alsa.error = "alsa-lib could not be opened: " + opened.reason;
        return alsa;
    }
    Resolve(opened.handle, "snd_config_update", alsa.update, alsa.error);
    Resolve(opened.handle, "snd_config", alsa.global, alsa.error);
    Resolve(opened.handle, "snd_config_search_definition", alsa.searchDefinition, alsa.error);
    Resolve(opened.handle, "snd_config_search", alsa.search, alsa.error);
    Resolve(opened.handle, "snd_config_get_type", alsa.getType, alsa.error);
    Resolve(opened.handle, "snd_config_get_string", alsa.getString, alsa.error);
    Resolve(opened.handle, "snd_config_delete", alsa.remove, alsa.error);
    return alsa;
}

// Loaded at the first call, under the language's lock for static locals. A failure is kept as
// well, so later calls report it without another try.
const AlsaLib& Alsa() {
    static const AlsaLib alsa = LoadAlsa();
    return alsa;
}

// Plug-ins over plug-ins (plug over rate over pulse) are a few deep; a definition that names
// itself would be endless.
constexpr int kMaxDepth = 16;

class Walker {
public:
    Walker(const AlsaLib& alsa, snd_config_t* root) : alsa_(alsa), root_(root) {}

    // The search hands out an expanded copy of the definition, which the caller must delete.
    AlsaCapture Named(const std::string& name, int depth) const {
        snd_config_t* pcm = nullptr;
        const int found = platform::CallForeign("snd_config_search_definition", [&] {
            return alsa_.searchDefinition(root_, "pcm", name.c_str(), &pcm);
        });
        if (found < 0 || pcm == nullptr) {
            return {AlsaCapture::Kind::Unknown, "alsa-lib's configuration defines no PCM " + name};
        }
        const AlsaCapture capture = Defined(pcm, depth);
        // Only now: the nodes and texts that Defined reads lie inside this copy. The result holds
        // strings of its own and outlives it.
        platform::CallForeign("snd_config_delete", [&] { return alsa_.remove(pcm); });
        return capture;
    }

private:
    // A dotted key such as "slave.pcm" descends a level per part. The node still belongs to its
    // tree and must not be deleted.
    snd_config_t* Child(snd_config_t* node, const char* key) const {
        snd_config_t* child = nullptr;
        const int found = platform::CallForeign("snd_config_search",
                                                [&] { return alsa_.search(node, key, &child); });
        return found < 0 ? nullptr : child;
    }

    // Nothing for a node that is not a string, such as a number or a compound.
    std::optional<std::string> Text(snd_config_t* node) const {
        const char* text = nullptr;
        const int read = platform::CallForeign("snd_config_get_string",
                                               [&] { return alsa_.getString(node, &text); });
        if (read < 0 || text == nullptr) {
            return std::nullopt;
        }
        return std::string(text);
    }

    std::optional<std::string> TextAt(snd_config_t* node, const char* key) const {
        snd_config_t* child = Child(node, key);
        return child == nullptr ? std::nullopt : Text(child);
    }

    AlsaCapture Defined(snd_config_t* pcm, int depth) const {
        // The first definition has depth 0, so one that names itself is read 17 times, at depths 0
        // to 16, and given up at 17.
        if (depth > kMaxDepth) {
            return {AlsaCapture::Kind::Unknown, "its definition does not end"};
        }
        const std::optional<std::string> type = TextAt(pcm, "type");
        if (!type) {
            return {AlsaCapture::Kind::Unknown, "its definition has no type"};
        }
        if (*type == "pulse") {
            const std::optional<std::string> source = TextAt(pcm, "device");
            // An empty device counts as none given.
            return source && !source->empty() ? AlsaCapture{AlsaCapture::Kind::OwnSource, *source}
                                              : AlsaCapture{AlsaCapture::Kind::DefaultSource, {}};
        }
        if (*type == "hw") {
            return {AlsaCapture::Kind::Hardware, {}};
        }
        // asym records through its capture PCM; the other plug-ins through their slave.
        for (const char* key : {"capture.pcm", "slave.pcm"}) {
            // The first key present decides, so a capture PCM wins over a slave. A plug over
            // "hw:0" comes here at depth 0, and the hw definition ends the walk at depth 1.
            if (snd_config_t* next = Child(pcm, key)) {
                return Followed(next, depth + 1);
            }
        }
        return {AlsaCapture::Kind::Other, *type};
    }

    // A PCM given by name, or defined in place.
    AlsaCapture Followed(snd_config_t* node, int depth) const {
        // A compound is part of the tree being walked and is read where it stands; a name needs a
        // fresh search from the root.
        const snd_config_type_t type =
            platform::CallForeign("snd_config_get_type", [&] { return alsa_.getType(node); });
        if (type == SND_CONFIG_TYPE_COMPOUND) {
            return Defined(node, depth);
        }
        const std::optional<std::string> name = Text(node);
        return name ? Named(*name, depth)
                    : AlsaCapture{AlsaCapture::Kind::Unknown, "its slave is no PCM"};
    }

    const AlsaLib& alsa_;
    snd_config_t* root_;
};

// PortAudio names a card's device "<card>: <device> (hw:0,0)", which no definition has.
bool CardDeviceName(const std::string& name) {
    // "Card: Device (hw:0,0)" matches, while a plain "hw:0,0" lacks the closing bracket and is
    // looked up like other names.
    return name.ends_with(')') && name.find("(hw:") != std::string::npos;
}

// `name` in `root`, or in the configuration alsa-lib has loaded when `root` is null.
AlsaCapture Capture(snd_config_t* root, const std::string& name) {
    // Comes before Alsa(), so a card's device is answered even where alsa-lib cannot be opened.
    if (CardDeviceName(name)) {
        return {AlsaCapture::Kind::Hardware, {}};
    }
    const AlsaLib& alsa = Alsa();
    if (!alsa.error.empty()) {
        return {AlsaCapture::Kind::Unknown, alsa.error};
    }
    // Loaded already when the library listed ALSA's devices; else read now.
    if (root == nullptr && *alsa.global == nullptr &&
        platform::CallForeign("snd_config_update", [&] { return alsa.update(); }) < 0) {
        // Only a negative figure is a failure: snd_config_update returns 1 when it has read the
        // files and 0 when nothing had changed.
        return {AlsaCapture::Kind::Unknown, "alsa-lib could not read its configuration"};
    }
    return Walker(alsa, root != nullptr ? root : *alsa.global).Named(name, 0);
}

} // namespace

AlsaCapture AlsaCaptureOf(const std::string& name) {
    return Capture(nullptr, name);
}

// The pointer must really be an snd_config_t*, as the cast checks nothing. The tree stays the
// caller's: only copies made from it are deleted.
AlsaCapture AlsaCaptureIn(void* configuration, const std::string& name) {
    return Capture(static_cast<snd_config_t*>(configuration), name);
}

} // namespace loopback
