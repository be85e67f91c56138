// The findings: what the library said, as caught, read against the known causes.

#include "diagnostics/findings.h"

#include <gtest/gtest.h>

#include <portaudio.h>

namespace {

using platform::CaughtCall;

// A caught call that did not fail: failure and hostError keep their defaults until Failed sets
// them. The lines are taken by value so that their text can be moved into the call.
CaughtCall Call(const char* name, std::vector<std::string> lines, std::optional<int> device = {},
                const char* deviceName = "") {
    CaughtCall call;
    call.call = name;
    call.device = device;
    call.deviceName = deviceName;
    for (std::string& line : lines) {
        call.lines.push_back({std::move(line), 0, 1});
    }
    return call;
}

// Takes the call by value and returns it, so that it can wrap Call(...) inside a table row.
// Without a host error, the lines are all that can point to a cause.
CaughtCall Failed(CaughtCall call, std::optional<platform::HostError> hostError = {}) {
    call.failure = paUnanticipatedHostError;
    call.hostError = std::move(hostError);
    return call;
}

// One row of the table: the calls that go in and the findings expected, in order. An empty `found`
// means that the calls must give no finding at all.
struct Case {
    const char* name;
    std::vector<CaughtCall> calls;
    // How each finding's cause begins, and its devices.
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
};

// These are beginnings, not whole causes. What a finding adds after them, such as the port names
// or the host error's text in brackets, is left to the test of the full wording below.
const std::string kNoCard = "no sound card";
const std::string kNoJack = "no JACK server is running, so the JACK host API and the ALSA "
                            "devices of the JACK plug-in are missing or fail";
const std::string kNoPulse = "PulseAudio ";
const std::string kGhost = "an ALSA device's configuration names JACK ports that do not exist";
const std::string kBusy = "a device is held by another program ";
const std::string kDenied = "no permission on /dev/snd ";
const std::string kNoDsp = "OSS's /dev/dsp is missing";
const std::string kUnknown = "not known; the library said";

TEST(FindingsTest, CaughtLinesPointToTheirCauses) {
    // Some rows pin more than the match. Two differently worded card lines must merge into one
    // finding, which lists no device because neither call names one. The busy and permission rows
    // have no lines, so the host errors -16 and -13 must be enough. The last row puts the ghost's
    // failure before the card line and expects the findings the other way round: their order does
    // not follow the calls.
    const std::vector<Case> cases = {
        {"nothing said", {}, {}},
        {"the noise of a machine with a card",
         {Call("Pa_Initialize", {"ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM "
                                 "cards.pcm.hdmi"})},
         {}},
        {"no sound card, once however often",
         {Call("Pa_Initialize", {"ALSA lib confmisc.c:855:(parse_card) cannot find card '0'"}),
          Call("Pa_Initialize",
               {"ALSA lib confmisc.c:165:(snd_config_get_card) Cannot get card index for 0"})},
         {{kNoCard, {}}}},
        {"no JACK server, and the JACK device that fails because of it",
         {Call("Pa_Initialize", {"jack server is not running or cannot be started"}),
          Failed(Call("Pa_OpenStream",
                      {"Cannot connect to server socket err = No such file or directory"}, 3,
                      "jack"))},
         {{kNoJack, {"Device[3] jack"}}}},
        {"pulse refused",
         {Failed(Call("Pa_OpenStream",
                      {"ALSA lib pulse.c:242:(pulse_connect) PulseAudio: Unable to connect: "
                       "Connection refused"},
                      1, "pulse"))},
         {{kNoPulse, {"Device[1] pulse"}}}},
        {"the ghost device's missing ports, each named once",
         {Failed(Call("Pa_OpenStream",
                      {"cannot connect nowhere:out_1 to portaudio-diagnostics:in_000",
                       "cannot connect nowhere:out_2 to portaudio-diagnostics:in_001"},
                      2, "ghost"),
                 platform::HostError{paALSA, -2, "No such file or directory"})},
         {{kGhost, {"Device[2] ghost"}}}},
        {"busy, from the host error alone",
         {Failed(Call("Pa_OpenStream", {}, 0, "hw:0,0"),
                 platform::HostError{paALSA, -16, "Device or resource busy"})},
         {{kBusy, {"Device[0] hw:0,0"}}}},
        {"no permission",
         {Failed(Call("Pa_OpenStream", {}, 0, "hw:0,0"),
                 platform::HostError{paALSA, -13, "Permission denied"})},
         {{kDenied, {"Device[0] hw:0,0"}}}},
        {"OSS without /dev/dsp",
         {Call("Pa_Initialize", {"ALSA lib pcm_oss.c:397:(_snd_pcm_oss_open) Cannot open device "
                                 "/dev/dsp"})},
         {{kNoDsp, {}}}},
        {"an unanticipated failure's words that match nothing; others' do not count",
         {Call("Pa_Initialize", {"some chatter"}),
          [] {
              // This call failed too, but not with paUnanticipatedHostError, so its unmatched
              // words must not become an unknown cause. The chatter of the successful call must
              // not either; the failed Pa_StartStream alone is reported.
              CaughtCall expected = Call("Pa_HostApiTypeIdToHostApiIndex", {"no DirectSound"});
              expected.failure = paHostApiNotFound;
              return expected;
          }(),
          Failed(Call("Pa_StartStream", {"strange thing happened"}, 4, "odd"))},
         {{kUnknown, {"Device[4] odd"}}}},
        {"several causes in the table's order",
         {Failed(Call("Pa_OpenStream", {"cannot connect a:b to c:d"}, 2, "ghost")),
          Call("Pa_Initialize", {"cannot find card '0'"})},
         {{kNoCard, {}}, {kGhost, {"Device[2] ghost"}}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::vector<std::string>>> found;
        // The second argument supplies the lines about who holds the sound devices. An empty list
        // here keeps the result independent of the programs running on the machine.
        for (const patests::Finding& finding :
             patests::FindCauses(c.calls, [] { return std::vector<std::string>{}; })) {
            found.emplace_back(finding.cause, finding.devices);
        }
        // Fatal on purpose: the loop below indexes both vectors by the same i and would run past
        // the end of the shorter one.
        ASSERT_EQ(found.size(), c.found.size()) << c.name;
        for (std::size_t i = 0; i < found.size(); ++i) {
            // Searching backwards from position 0 can match only there, so the result is 0 exactly
            // when the cause begins with the expected text, and npos otherwise.
            EXPECT_EQ(found[i].first.rfind(c.found[i].first, 0), 0u)
                << c.name << ": " << found[i].first;
            // Devices are compared whole and in order, unlike the causes.
            EXPECT_EQ(found[i].second, c.found[i].second) << c.name;
        }
    }
}

TEST(FindingsTest, AFindingSaysItsPortsEvidenceAndWhatToDo) {
    // The first call says the same line twice, yet its port and its evidence must appear once. The
    // second says nothing, so its evidence has to be put together from the call's name and the
    // host error.
    const std::vector<CaughtCall> calls = {
        Failed(Call("Pa_OpenStream",
                    {"cannot connect nowhere:out_1 to portaudio-diagnostics:in_000",
                     "cannot connect nowhere:out_1 to portaudio-diagnostics:in_000"},
                    2, "ghost")),
        Failed(Call("Pa_OpenStream", {}, 0, "hw:0,0"),
               platform::HostError{paALSA, -16, "Device or resource busy"}),
    };
    // The holder given here must come back at the end of the busy device's advice, and not in the
    // ghost's.
    const std::vector<std::string> lines = patests::FindingLines(patests::FindCauses(
        calls, [] { return std::vector<std::string>{"812 (aplay) holds /dev/snd/pcmC0D0p"}; }));
    // The whole text is compared, so a change of wording, punctuation or indentation in the
    // findings has to be made here as well.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Findings:",
                  "    an ALSA device's configuration names JACK ports that do not exist: "
                  "nowhere:out_1. Devices: Device[2] ghost. Evidence: \"cannot connect "
                  "nowhere:out_1 to portaudio-diagnostics:in_000\". What to do: correct the "
                  "device's playback_ports and capture_ports in ~/.asoundrc or /etc/asound.conf "
                  "to ports that jack_lsp lists.",
                  "    a device is held by another program (Device or resource busy). Devices: "
                  "Device[0] hw:0,0. Evidence: \"Pa_OpenStream: ALSA error -16 (Device or "
                  "resource busy)\". What to do: close the program that holds it, or use a sound "
                  "server's device, which shares the card; 812 (aplay) holds /dev/snd/pcmC0D0p.",
              }));
    // Without findings even the heading is left out.
    EXPECT_TRUE(patests::FindingLines({}).empty());
}

} // namespace
