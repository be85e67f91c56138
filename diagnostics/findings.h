#pragma once

// Findings: what the library said during a run (its lines and host errors), read against a table
// of known causes, each stated once with the devices it touched, the evidence it rests on and
// what the user can do.

#include "platform/librarywords.h"

#include <functional>
#include <string>
#include <vector>

namespace patests {

struct Finding {
    std::string cause;
    std::string advice;                // what to do; empty for a cause not known
    std::vector<std::string> evidence; // the lines (or host errors) it rests on, distinct
    std::vector<std::string> devices;  // "Device[2] ghost", where the calls were about one
};

// Who holds a sound device open, as /proc shows it to this user: "1234 (pulseaudio) holds
// /dev/snd/pcmC0D0p".
using HolderLookup = std::function<std::vector<std::string>()>;
std::vector<std::string> SoundDeviceHolders();

// The findings of a run's caught calls, in the table's order, the causes not known last: the
// calls that answered "Unanticipated host error" whose words match no known cause.
std::vector<Finding> FindCauses(const std::vector<platform::CaughtCall>& calls,
                                const HolderLookup& holders = SoundDeviceHolders);

// "Findings:" and one indented line per finding; nothing without findings.
std::vector<std::string> FindingLines(const std::vector<Finding>& findings);

} // namespace patests
