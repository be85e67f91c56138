// Recording the output's monitor: which ALSA devices record through libpulse, what each host
// API and device allows, and PULSE_SOURCE set for the process and the user's own kept.

#include "loopback/alsadevice.h"
#include "loopback/devices.h"
#include "loopback/monitor.h"
#include "tests/fakes/fake_portaudio.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using loopback::AlsaCapture;
using loopback::Endpoint;
using loopback::MonitorChoice;
using Kind = AlsaCapture::Kind;

// A configuration tree of the test's own, as alsa-lib reads one from a file.
class AlsaConfiguration {
public:
    // The text is parsed from memory into an empty tree, so the tests do not depend on the
    // machine's own ALSA files. The checks are EXPECT because gtest's ASSERT macros return from
    // the function, which a constructor does not allow. The input is needed only while loading and
    // is closed straight after.
    explicit AlsaConfiguration(const std::string& text) {
        snd_input_t* input = nullptr;
        EXPECT_EQ(snd_config_top(&top_), 0);
        EXPECT_EQ(snd_input_buffer_open(&input, text.data(), static_cast<ssize_t>(text.size())), 0);
        EXPECT_EQ(snd_config_load(top_, input), 0);
        snd_input_close(input);
    }
    // Frees the whole tree, so a pointer from Top() must not outlive this object. Copying is
    // deleted because two copies would free the same tree twice.
    ~AlsaConfiguration() { snd_config_delete(top_); }
    AlsaConfiguration(const AlsaConfiguration&) = delete;
    AlsaConfiguration& operator=(const AlsaConfiguration&) = delete;
    snd_config_t* Top() const { return top_; }

private:
    snd_config_t* top_ = nullptr;
};

// The lookup goes from definition to definition until one settles where recording happens. For
// records_pulse it takes the asym's capture side, plugged, then that plug's slave, pulse, and ends
// at DefaultSource. records_card has pulse on its playback side only, so it ends at the card and
// is Hardware.
TEST(AlsaCapture, FollowsTheDefinitionToWhereItRecords) {
    const AlsaConfiguration configuration(R"(
        pcm.pulse { type pulse }
        pcm.bound { type pulse device "elsewhere.monitor" }
        pcm.unbound { type pulse device "" }
        pcm.plugged { type plug slave.pcm "pulse" }
        pcm.inplace { type plug slave { pcm { type rate slave.pcm "pulse" } } }
        pcm.alias pulse
        pcm.records_pulse { type asym playback.pcm "card" capture.pcm "plugged" }
        pcm.records_card { type asym playback.pcm "pulse" capture.pcm "card" }
        pcm.card { type hw card 0 }
        pcm.through_jack { type plug slave.pcm "jack" }
        pcm.jack { type jack }
        pcm.itself { type plug slave.pcm "itself" }
        pcm.typeless { slave.pcm "pulse" }
        pcm.slave_number { type plug slave.pcm 3 }
    )");
    // The detail depends on the kind: the source's name for OwnSource, the plug-in's type for
    // Other, the reason for Unknown, and empty for DefaultSource and Hardware. An empty device, as
    // in unbound, counts as none given. The name of odd bytes must come back in the reason byte
    // for byte.
    const struct {
        const char* name;
        Kind kind;
        const char* detail;
    } cases[] = {
        {"pulse", Kind::DefaultSource, ""},
        {"bound", Kind::OwnSource, "elsewhere.monitor"},
        {"unbound", Kind::DefaultSource, ""},
        {"plugged", Kind::DefaultSource, ""},
        {"inplace", Kind::DefaultSource, ""},
        {"alias", Kind::DefaultSource, ""},
        {"records_pulse", Kind::DefaultSource, ""},
        {"records_card", Kind::Hardware, ""},
        {"card", Kind::Hardware, ""},
        {"through_jack", Kind::Other, "jack"},
        {"itself", Kind::Unknown, "its definition does not end"},
        {"typeless", Kind::Unknown, "its definition has no type"},
        {"slave_number", Kind::Unknown, "its slave is no PCM"},
        {"nosuch", Kind::Unknown, "alsa-lib's configuration defines no PCM nosuch"},
        {"", Kind::Unknown, "alsa-lib's configuration defines no PCM "},
        {"\xff\xfe odd", Kind::Unknown, "alsa-lib's configuration defines no PCM \xff\xfe odd"},
        // As PortAudio names a card's device: no definition has that name.
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", Kind::Hardware, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each name is looked up in the test's tree, not in the system's configuration. The card's
        // PortAudio name has no definition in that tree and must still come out as Hardware,
        // unlike nosuch, which is Unknown.
        const AlsaCapture capture = loopback::AlsaCaptureIn(configuration.Top(), c.name);
        EXPECT_EQ(capture.kind, c.kind);
        EXPECT_EQ(capture.detail, c.detail);
    }
}

// One index fills both of the endpoint's numbers and one name both of its names. The lists below
// give each device its own position as index, which lets a test pick a device by position and
// expect the same number in its label.
Endpoint Device(int index, std::string name, int inputs, int outputs) {
    return {index, index, name, name, inputs, outputs, {}};
}

constexpr int kPulseAudioType = 16; // PortAudio's paPulseAudio, newer than the installed header

// Defined ahead of the lists that use it: objects of one source file that are initialised at run
// time are built in the order of their definitions, so a list placed above this line would copy a
// string not yet built.
const std::string kCard = "HDA Intel PCH: ALC892 Analog (hw:0,0)";

// ALSA's devices on a desktop, and how each records.
const std::vector<Endpoint> kAlsaDevices = {
    Device(0, "pulse", 32, 32), Device(1, "default", 32, 32), Device(2, kCard, 2, 2),
    Device(3, "jack", 2, 2),    Device(4, "bound", 2, 0),     Device(5, "strange", 2, 2)};

// Stands in for the lookup in alsa-lib's configuration, so that the choice is tested without one.
// The names must match those in kAlsaDevices; a name the map lacks, such as speakers.monitor, gets
// a default AlsaCapture.
AlsaCapture DesktopAlsa(const std::string& name) {
    static const std::map<std::string, AlsaCapture> captures = {
        {"pulse", {Kind::DefaultSource, ""}},
        {"default", {Kind::DefaultSource, ""}},
        {kCard, {Kind::Hardware, ""}},
        {"jack", {Kind::Other, "jack"}},
        {"bound", {Kind::OwnSource, "a.monitor"}},
        {"strange", {Kind::Unknown, "it loops"}}};
    const auto found = captures.find(name);
    return found == captures.end() ? AlsaCapture{} : found->second;
}

// ALSA where no sound server runs: alsa-lib's jack device alone.
AlsaCapture BareAlsa(const std::string&) {
    // The name is ignored: whatever device is asked about is of type jack, so nothing in such a
    // context records through libpulse.
    return {Kind::Other, "jack"};
}

// Builds what ChooseMonitor needs to know besides the devices. No userSource means that
// PULSE_SOURCE is not the user's, which is different from a user's empty value.
loopback::MonitorContext Context(int type, std::string name,
                                 std::optional<std::string> userSource = std::nullopt) {
    loopback::MonitorContext context;
    context.hostApiType = type;
    context.hostApiName = std::move(name);
    context.userSource = std::move(userSource);
    // Other host APIs keep the default alsaCapture, since their devices have no ALSA definition to
    // follow.
    if (type == paALSA) {
        context.alsaCapture = DesktopAlsa;
    }
    return context;
}

// An output and its monitor are paired by name: "Null Output" with "Monitor of Null Output".
// Built-in Audio has no such partner, and the microphone beside it must not be taken for one. The
// last pair is not valid UTF-8, so the names have to match as bytes.
const std::vector<Endpoint> kPulseAudioDevices = {
    Device(0, "Null Output", 0, 2),    Device(1, "Monitor of Null Output", 2, 0),
    Device(2, "Built-in Audio", 0, 2), Device(3, "Built-in Microphone", 2, 0),
    Device(4, "\xff odd", 0, 2),       Device(5, "Monitor of \xff odd", 1, 0)};

// A monitor of the output found in the list comes first, whatever input was asked for: output 0
// with the microphone, input 3, gives [1] Monitor of Null Output. Without one, the input asked for
// is kept if it records libpulse's default source, and otherwise refused with a reason.
TEST(MonitorChoice, TheListsMonitorElseLibpulsesDefaultSourceElseWhyNot) {
    loopback::MonitorContext bareAlsa = Context(paALSA, "ALSA");
    // Replaced before the table is built, because the table's row takes a copy of the context.
    bareAlsa.alsaCapture = BareAlsa;
    const std::vector<Endpoint> bareDevices = {Device(0, "jack", 2, 2)};
    // Holds both ways to a monitor at once: speakers.monitor for output 0, and pulse, which
    // records through libpulse. The row asks for pulse, input 2, and expects [1], so the list's
    // monitor has to win.
    const std::vector<Endpoint> withMonitor = {
        Device(0, "speakers", 0, 2), Device(1, "speakers.monitor", 2, 0), Device(2, "pulse", 2, 2)};
    const struct {
        const char* what;
        loopback::MonitorContext context;
        // A reference, so the rows share the named lists. The JACK and OSS rows bind it to a
        // temporary list, which lives as long as the table because the table is initialised with
        // braces.
        const std::vector<Endpoint>& devices;
        // This and the input are positions in devices, which are also the device numbers seen in
        // the labels.
        int output;
        int input;
        MonitorChoice::Kind kind;
        std::string result; // the input's label, or why not
    } cases[] = {
        {"libpulse's device", Context(paALSA, "ALSA"), kAlsaDevices, 0, 0,
         MonitorChoice::Kind::Server, "[0] pulse (the default sink's monitor)"},
        {"ALSA's default through libpulse", Context(paALSA, "ALSA"), kAlsaDevices, 2, 1,
         MonitorChoice::Kind::Server, "[1] default (the default sink's monitor)"},
        {"the user's PULSE_SOURCE", Context(paALSA, "ALSA", "elsewhere.monitor"), kAlsaDevices, 0,
         0, MonitorChoice::Kind::Server,
         "[0] pulse (PULSE_SOURCE=elsewhere.monitor, kept from the environment)"},
        {"a card", Context(paALSA, "ALSA"), kAlsaDevices, 0, 2, MonitorChoice::Kind::None,
         "[2] " + kCard +
             " is a hardware device: it records its own input, not what an output "
             "plays"},
        {"another plug-in", Context(paALSA, "ALSA"), kAlsaDevices, 0, 3, MonitorChoice::Kind::None,
         "[3] jack is an ALSA device of type jack, not of libpulse; [0] pulse records through "
         "libpulse"},
        {"a source of its own", Context(paALSA, "ALSA"), kAlsaDevices, 0, 4,
         MonitorChoice::Kind::None,
         "[4] bound records the source its ALSA definition names (a.monitor), not the default "
         "one"},
        {"a definition that cannot be followed", Context(paALSA, "ALSA"), kAlsaDevices, 0, 5,
         MonitorChoice::Kind::None, "[5] strange: it loops; [0] pulse records through libpulse"},
        {"no sound server", bareAlsa, bareDevices, 0, 0, MonitorChoice::Kind::None,
         "[0] jack is an ALSA device of type jack, not of libpulse; no device here records "
         "through libpulse (no sound server reachable)"},
        {"the list's monitor wins on ALSA too", Context(paALSA, "ALSA"), withMonitor, 0, 2,
         MonitorChoice::Kind::Device, "[1] speakers.monitor"},
        {"PulseAudio: the output's monitor", Context(kPulseAudioType, "PulseAudio"),
         kPulseAudioDevices, 0, 3, MonitorChoice::Kind::Device, "[1] Monitor of Null Output"},
        {"PulseAudio: not another output's", Context(kPulseAudioType, "PulseAudio"),
         kPulseAudioDevices, 2, 1, MonitorChoice::Kind::None,
         "PulseAudio lists no monitor of [2] Built-in Audio"},
        {"PulseAudio: a name of odd bytes", Context(kPulseAudioType, "PulseAudio"),
         kPulseAudioDevices, 4, 3, MonitorChoice::Kind::Device, "[5] Monitor of \xff odd"},
        {"JACK",
         Context(paJACK, "JACK Audio Connection Kit"),
         {Device(0, "system", 2, 2)},
         0,
         0,
         MonitorChoice::Kind::None,
         "JACK Audio Connection Kit has no monitor of an output: connect the output's ports to "
         "the input's instead (jack_connect)"},
        {"OSS",
         Context(paOSS, "OSS"),
         {Device(0, "/dev/dsp", 2, 2)},
         0,
         0,
         MonitorChoice::Kind::None,
         "OSS lists no monitor of [0] /dev/dsp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Returns a copy of the device. The position is not checked, so a new row must name
        // positions that exist in its own list.
        const auto at = [&](int i) { return c.devices[static_cast<std::size_t>(i)]; };
        const MonitorChoice choice =
            loopback::ChooseMonitor(c.context, c.devices, at(c.output), at(c.input));
        EXPECT_EQ(choice.kind, c.kind);
        if (c.kind == MonitorChoice::Kind::None) {
            EXPECT_EQ(choice.why, c.result);
            // A refusal still hands back the input that was asked for, with a plain label. The
            // reason goes in why alone.
            EXPECT_EQ(loopback::DeviceLabel(choice.input), loopback::DeviceLabel(at(c.input)));
        } else {
            // The label covers the device and its note together: for the default source it ends in
            // "(the default sink's monitor)", or names the user's PULSE_SOURCE when there is one.
            EXPECT_EQ(loopback::DeviceLabel(choice.input), c.result);
            EXPECT_EQ(choice.why, "");
        }
    }
}

// Keeps the order of the devices, so comparing two lists of labels also checks the order in which
// a scan goes through its inputs.
std::vector<std::string> Labels(const std::vector<Endpoint>& devices) {
    std::vector<std::string> labels;
    for (const Endpoint& device : devices) {
        labels.push_back(loopback::DeviceLabel(device));
    }
    return labels;
}

// A scan leaves out devices without input channels and keeps the rest, even those that hear no
// monitor: of the six PulseAudio devices, 1, 3 and 5 remain.
TEST(MonitorChoice, AScanRecordsWithEveryInputAndSaysWhichHearTheMonitor) {
    loopback::MonitorContext bareAlsa = Context(paALSA, "ALSA");
    bareAlsa.alsaCapture = BareAlsa;
    const struct {
        const char* what;
        loopback::MonitorContext context;
        std::vector<Endpoint> devices;
        std::vector<std::string> inputs;
        // Given only when none of the inputs hears an output's monitor. On the desktop it is empty
        // although the card and jack hear none, because pulse and default do. In the last row the
        // monitor's output is gone, so that input is kept but does not count.
        std::string why;
    } cases[] = {
        {"ALSA on a desktop",
         Context(paALSA, "ALSA"),
         kAlsaDevices,
         {"[0] pulse (the default sink's monitor)", "[1] default (the default sink's monitor)",
          "[2] " + kCard, "[3] jack", "[4] bound", "[5] strange"},
         ""},
        {"PulseAudio lists its monitors",
         Context(kPulseAudioType, "PulseAudio"),
         kPulseAudioDevices,
         {"[1] Monitor of Null Output", "[3] Built-in Microphone", "[5] Monitor of \xff odd"},
         ""},
        {"ALSA without a sound server",
         bareAlsa,
         {Device(0, "jack", 2, 2)},
         {"[0] jack"},
         "no device here records through libpulse (no sound server reachable)"},
        {"JACK",
         Context(paJACK, "JACK Audio Connection Kit"),
         {Device(0, "system", 2, 2)},
         {"[0] system"},
         "JACK Audio Connection Kit has no monitor of an output: connect the output's ports to "
         "the input's instead (jack_connect)"},
        {"a monitor with no output of its own",
         Context(kPulseAudioType, "PulseAudio"),
         {Device(0, "Monitor of Gone", 2, 0)},
         {"[0] Monitor of Gone"},
         "PulseAudio lists no monitor of any output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const loopback::ScanInputs scan = loopback::MonitorScanInputs(c.context, c.devices);
        EXPECT_EQ(Labels(scan.inputs), c.inputs);
        EXPECT_EQ(scan.why, c.why);
    }
}

// The library's host API decides: its type and name as the library gives them.
TEST(MonitorChoice, TheContextIsTheChosenHostApis) {
    fakepa::Device sink;
    sink.name = "Null Output";
    fakepa::Device monitor;
    // Has to be "Monitor of " and the sink's name exactly, as the pair is found by name. The sink
    // keeps the double's default channel counts.
    monitor.name = "Monitor of Null Output";
    monitor.maxInputChannels = 2;
    monitor.maxOutputChannels = 0;
    fakepa::Device card;
    card.name = kCard;
    card.maxInputChannels = 2;
    const struct {
        const char* what;
        int type;
        const char* name;
        std::vector<fakepa::Device> devices;
        MonitorChoice::Kind kind;
        std::string result;
    } cases[] = {
        {"PulseAudio",
         kPulseAudioType,
         "PulseAudio",
         {sink, monitor},
         MonitorChoice::Kind::Device,
         "[1] Monitor of Null Output"},
        {"JACK",
         paJACK,
         "JACK Audio Connection Kit",
         {card},
         MonitorChoice::Kind::None,
         "JACK Audio Connection Kit has no monitor of an output: connect the output's ports to "
         "the input's instead (jack_connect)"},
        {"ALSA",
         paALSA,
         "ALSA",
         {card},
         MonitorChoice::Kind::None,
         "[0] " + kCard +
             " is a hardware device: it records its own input, not what an output "
             "plays"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakepa::Scenario scenario = fakepa::OneHostApi(c.devices);
        // The double's single host API takes on the row's type and name, so the same devices can
        // be judged under different host APIs.
        scenario.hostApis[0].type = c.type;
        scenario.hostApis[0].name = c.name;
        fakepa::Install(scenario);
        ASSERT_EQ(Pa_Initialize(), paNoError);
        // The devices and the context are read while the library is initialised. The choice is
        // made after Pa_Terminate, so neither may rely on the library's own records, which are no
        // longer valid then.
        const std::vector<Endpoint> devices = loopback::HostApiDevices();
        const loopback::MonitorContext context = loopback::CurrentMonitorContext();
        // Comes before the ASSERT below, which would leave the test at once and the library
        // initialised for the next one.
        Pa_Terminate();
        ASSERT_FALSE(devices.empty());
        // The first device is the output and the last the input. With one device, as for JACK and
        // ALSA, it is both. An empty list has neither, hence the ASSERT above.
        const MonitorChoice choice =
            loopback::ChooseMonitor(context, devices, devices.front(), devices.back());
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(c.kind == MonitorChoice::Kind::None ? choice.why
                                                      : loopback::DeviceLabel(choice.input),
                  c.result);
    }
}

// PULSE_SOURCE as the process had it before the test, put back after it.
class PulseSourceTest : public ::testing::Test {
protected:
    // The value is copied before the variable is removed, since getenv's pointer need not stay
    // valid after a change to the environment. Each test then starts without PULSE_SOURCE.
    void SetUp() override {
        if (const char* value = std::getenv("PULSE_SOURCE")) {
            saved_ = value;
        }
        unsetenv("PULSE_SOURCE");
    }
    void TearDown() override {
        // A variable that was set but empty was saved as an empty string and is set again. Only
        // one that was not set is removed.
        if (saved_) {
            setenv("PULSE_SOURCE", saved_->c_str(), 1);
        } else {
            unsetenv("PULSE_SOURCE");
        }
    }

    // Tells an unset variable (nullopt) from an empty one, which the tests below need.
    static std::optional<std::string> Variable() {
        const char* value = std::getenv("PULSE_SOURCE");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }

private:
    std::optional<std::string> saved_;
};

// The outer object sets the variable. The inner one finds it set, leaves it alone, and so must not
// remove it at its end. While they live, UserPulseSource must not report their value as the
// user's.
TEST_F(PulseSourceTest, SetWhileAMonitorSourceLivesAndNotTakenForTheUsers) {
    {
        const loopback::MonitorSource outer;
        EXPECT_EQ(Variable(), "@DEFAULT_MONITOR@");
        EXPECT_EQ(loopback::UserPulseSource(), std::nullopt);
        {
            const loopback::MonitorSource inner;
            EXPECT_EQ(loopback::UserPulseSource(), std::nullopt);
        }
        EXPECT_EQ(Variable(), "@DEFAULT_MONITOR@") << "the inner one did not set it";
    }
    // The end of the object that set the variable removes it again.
    EXPECT_EQ(Variable(), std::nullopt);
    EXPECT_EQ(loopback::UserPulseSource(), std::nullopt);
}

TEST_F(PulseSourceTest, TheUsersOwnIsKept) {
    // The second value is the very one a MonitorSource would set, so the user's cannot be
    // recognised by its text. The empty one is still a set variable and counts as the user's.
    for (const char* own : {"elsewhere.monitor", "@DEFAULT_MONITOR@", ""}) {
        SCOPED_TRACE(own);
        setenv("PULSE_SOURCE", own, 1);
        {
            const loopback::MonitorSource source;
            EXPECT_EQ(Variable(), own);
            EXPECT_EQ(loopback::UserPulseSource(), own);
        }
        EXPECT_EQ(Variable(), own);
    }
}

} // namespace
