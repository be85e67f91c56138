/*
 * Turns what the library said during a run into a short diagnosis. FindCauses tries every text of
 * every caught call against a table of known causes and collects the matches per cause; host
 * failures that match nothing share one last finding. Only causes with evidence are then given
 * their wording, details and advice, and FindingLines renders the result as text. The table's
 * order is the order of the report.
 */
#include "diagnostics/findings.h"

#include "diagnostics/librarymessages.h"

#include <portaudio.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace patests {
namespace {

// Case counts, so the table has to spell its phrases exactly as they appear in the caught text.
bool Has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// One known cause: which words of the library show it, and what to tell about it.
struct KnownCause {
    // Both texts go without a final full stop: details or holders may still be appended, and
    // FindingLines adds the stop.
    const char* cause;
    const char* advice;
    // Sees one text at a time, so two phrases that must occur together have to stand in the same
    // line or host error.
    bool (*shows)(std::string_view words);
    // A part of the evidence worth naming in the cause (a port), or empty.
    std::string (*detail)(std::string_view words) = nullptr;
    // Whether who holds the sound devices is worth naming.
    bool holders = false;
};

// "cannot connect nowhere:out_1 to portaudio:in_000": the port that is not there.
std::string MissingPort(std::string_view words) {
    constexpr std::string_view kConnect = "cannot connect ";
    const std::size_t at = words.find(kConnect);
    if (at == std::string_view::npos) {
        return {};
    }
    // Takes what follows the phrase up to the next space, here "nowhere:out_1". Without a further
    // space, find gives npos and substr keeps the whole rest.
    const std::string_view rest = words.substr(at + kConnect.size());
    return std::string(rest.substr(0, rest.find(' ')));
}

// The position in this table links a cause to its entry in FindCauses' array of findings, and
// decides its place in the report. The size must be raised when a cause is added.
const std::array<KnownCause, 7> kCauses = {{
    {"no sound card: alsa-lib finds no card, so the devices of a card (hw, plughw, front, "
     "surround, hdmi, ...) fail; the devices through a sound server (pulse, jack) are not "
     "affected",
     "check that the card is seen (aplay -l, cat /proc/asound/cards) and its kernel driver "
     "loaded; without a card, use a sound server's devices",
     [](std::string_view w) {
         // Not "Unknown PCM cards.pcm.hdmi" alone: a card without HDMI says that too.
         return Has(w, "cannot find card") || Has(w, "Cannot get card index");
     }},
    {"no JACK server is running, so the JACK host API and the ALSA devices of the JACK plug-in "
     "are missing or fail",
     "start one (jackd -d alsa, or jack_control start with JACK 2's D-Bus service, or "
     "qjackctl), then run again",
     [](std::string_view w) {
         return Has(w, "jack server is not running") || Has(w, "Cannot connect to server socket");
     }},
    {"PulseAudio (or PipeWire's pulse server) cannot be reached from the pulse device",
     "start it (pulseaudio --start, or systemctl --user start pipewire-pulse) in this user's "
     "session; check PULSE_SERVER and XDG_RUNTIME_DIR",
     [](std::string_view w) {
         // "Connection refused" can come from any server, so it counts only next to "pulse".
         return Has(w, "PulseAudio: Unable to connect") ||
                (Has(w, "pulse") && Has(w, "Connection refused"));
     }},
    {"an ALSA device's configuration names JACK ports that do not exist",
     "correct the device's playback_ports and capture_ports in ~/.asoundrc or /etc/asound.conf "
     "to ports that jack_lsp lists",
     [](std::string_view w) { return Has(w, "cannot connect ") && Has(w, " to "); }, &MissingPort},
    {"a device is held by another program (Device or resource busy)",
     "close the program that holds it, or use a sound server's device, which shares the card",
     [](std::string_view w) { return Has(w, "Device or resource busy") || Has(w, "EBUSY"); },
     nullptr, true},
    {"no permission on /dev/snd (Permission denied)",
     "join the audio group (sudo usermod -aG audio $USER), then log in again",
     [](std::string_view w) {
         // The refusal alone could concern any file, so the text must also point to the sound
         // devices or ALSA.
         return Has(w, "Permission denied") && (Has(w, "/dev/snd") || Has(w, "ALSA"));
     }},
    {"OSS's /dev/dsp is missing: the kernel's OSS emulation is not loaded",
     "load it (sudo modprobe snd-pcm-oss), or use the ALSA host API instead",
     [](std::string_view w) { return Has(w, "/dev/dsp"); }},
}};

// "Pa_OpenStream: ALSA error -16 (Device or resource busy)".
std::string HostErrorWords(const platform::CaughtCall& call) {
    return call.call + ": " + HostErrorText(call);
}

// Every text of a call that may show a cause: its lines and its host error.
std::vector<std::string> WordsOf(const platform::CaughtCall& call) {
    // The lines come before the host error, so they are the first to fill a finding's limited
    // evidence.
    std::vector<std::string> words;
    for (const platform::CaughtLine& line : call.lines) {
        words.push_back(line.text);
    }
    if (call.hostError) {
        words.push_back(HostErrorWords(call));
    }
    return words;
}

// Keeps the order of first appearance. Empty items are dropped, so a detail that was not found can
// be passed in without a check.
void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

// A finding names a few of its lines: enough to see them, not the whole wall.
constexpr std::size_t kEvidenceShown = 3;

// The limit holds for the evidence only: five different lines from five devices leave three
// quotations but all five devices.
void Note(Finding& finding, const platform::CaughtCall& call, const std::string& words) {
    if (finding.evidence.size() < kEvidenceShown) {
        AddOnce(finding.evidence, words);
    }
    AddOnce(finding.devices, DeviceText(call));
}

} // namespace

// Follows the links in each process's fd directory under /proc and keeps those that lead to an
// ALSA PCM device. A process with both playback and capture open gives two entries, as the targets
// differ; two descriptors on the same device give one.
std::vector<std::string> SoundDeviceHolders() {
    namespace fs = std::filesystem;
    std::vector<std::string> holders;
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // Only directories named entirely in digits are processes; /proc also holds entries such
        // as "cpuinfo".
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        // With the error code, a directory that may not be opened gives an empty loop instead of
        // an exception, so other users' processes are passed over.
        for (const fs::directory_entry& fd :
             fs::directory_iterator(process.path() / "fd", unreadable)) {
            const std::string target = fs::read_symlink(fd.path(), unreadable).string();
            if (target.rfind("/dev/snd/pcmC", 0) != 0) {
                continue;
            }
            std::string name;
            // Reads up to the first blank, so a process name of two words is shortened to its
            // first.
            std::ifstream(process.path() / "comm") >> name;
            AddOnce(holders, pid + " (" + name + ") holds " + target);
        }
    }
    return holders;
}

std::vector<Finding> FindCauses(const std::vector<platform::CaughtCall>& calls,
                                const HolderLookup& holders) {
    // known[i] belongs to kCauses[i]. Its cause and advice stay empty until the end; evidence is
    // what marks it as found.
    std::array<Finding, kCauses.size()> known;
    // The empty advice makes FindingLines leave out the "What to do" part.
    Finding unknown{"not known; the library said", "", {}, {}};
    for (const platform::CaughtCall& call : calls) {
        // Holds for the whole call: one recognised text keeps all its other texts out of the
        // unknown finding.
        bool explained = false;
        for (const std::string& words : WordsOf(call)) {
            // There is no stop at the first match, so one text can support several causes.
            for (std::size_t i = 0; i < kCauses.size(); ++i) {
                if (kCauses[i].shows(words)) {
                    Note(known[i], call, words);
                    explained = true;
                }
            }
        }
        // Only the words of a call that failed for a reason of the host's are a cause of their
        // own; the rest is what the library says while it looks around, or an answer the
        // probes expect (no DirectSound on Linux).
        const bool hostFailure =
            call.hostError || (call.failure && *call.failure == paUnanticipatedHostError);
        if (!explained && hostFailure) {
            for (const platform::CaughtLine& line : call.lines) {
                Note(unknown, call, call.call + ": " + line.text);
            }
            if (call.hostError) {
                Note(unknown, call, HostErrorWords(call));
            }
        }
    }
    std::vector<Finding> findings;
    for (std::size_t i = 0; i < kCauses.size(); ++i) {
        Finding& finding = known[i];
        if (finding.evidence.empty()) {
            continue;
        }
        finding.cause = kCauses[i].cause;
        finding.advice = kCauses[i].advice;
        if (kCauses[i].detail != nullptr) {
            std::vector<std::string> details;
            // Details are drawn from the kept evidence, so no more ports are named than lines are
            // quoted.
            for (const std::string& words : finding.evidence) {
                AddOnce(details, kCauses[i].detail(words));
            }
            for (const std::string& detail : details) {
                // Comparing addresses finds the first element, which gets the colon: "...do not
                // exist: nowhere:out_1, nowhere:out_2". The loop variable must stay a reference
                // for this to work.
                finding.cause += (&detail == &details.front() ? ": " : ", ") + detail;
            }
        }
        // The lookup runs only once such a cause has been found, which spares other runs the walk
        // through /proc. It must hold a callable function by then, since calling an empty
        // std::function throws.
        if (kCauses[i].holders) {
            for (const std::string& holder : holders()) {
                finding.advice += "; " + holder;
            }
        }
        findings.push_back(std::move(finding));
    }
    // Added after the loop so that unexplained failures come last.
    if (!unknown.evidence.empty()) {
        findings.push_back(std::move(unknown));
    }
    return findings;
}

std::vector<std::string> FindingLines(const std::vector<Finding>& findings) {
    if (findings.empty()) {
        return {};
    }
    std::vector<std::string> lines = {"Findings:"};
    for (const Finding& finding : findings) {
        // Builds one line per finding, such as: cause. Devices: a, b. Evidence: "x", "y". What to
        // do: advice. The devices and the advice are left out when empty.
        std::string line = "    " + finding.cause + ".";
        if (!finding.devices.empty()) {
            line += " Devices:";
            for (const std::string& device : finding.devices) {
                line += (&device == &finding.devices.front() ? " " : ", ") + device;
            }
            line += ".";
        }
        line += " Evidence:";
        for (const std::string& evidence : finding.evidence) {
            line += (&evidence == &finding.evidence.front() ? " \"" : ", \"") + evidence + "\"";
        }
        line += ".";
        if (!finding.advice.empty()) {
            line += " What to do: " + finding.advice + ".";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace patests
