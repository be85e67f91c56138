#pragma once

// How an ALSA device records, from alsa-lib's configuration: through libpulse from the sound
// server's default source (which PULSE_SOURCE moves for one process), from a source its
// definition names, from a card, or through another plug-in.

#include <string>

namespace loopback {

struct AlsaCapture {
    enum class Kind {
        DefaultSource, // a pulse PCM without a device of its own
        OwnSource,     // a pulse PCM bound to a source; `detail` names it
        Hardware,      // a card's device, directly or under plug-ins
        Other,         // another plug-in; `detail` is its type
        Unknown,       // `detail` says why
    };
    Kind kind = Kind::Unknown;
    std::string detail;
};

// The device that PortAudio's ALSA host API lists as `name`, in the configuration alsa-lib has
// loaded (ALSA_CONFIG_PATH's, else the system's). alsa-lib is opened at run time, as the library.
AlsaCapture AlsaCaptureOf(const std::string& name);

// The same in a configuration tree of one's own (an snd_config_t*), as snd_config_load gives it.
AlsaCapture AlsaCaptureIn(void* configuration, const std::string& name);

} // namespace loopback
