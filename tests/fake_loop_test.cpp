// The test double's cable: the sample formats it converts, the converter faults it plays, the
// routing of the channels, the streams that hear each other through it, and blocking streams.

#include "tests/fakes/blockingio.h"
#include "tests/fakes/fake_portaudio.h"
#include "tests/fakes/samplecodec.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Kind = fakepa::ConverterFault::Kind;

struct FormatCase {
    const char* name;
    PaSampleFormat format;
    std::size_t bytes;
    int bits;
    float value;                     // with bits in more than one byte
    std::vector<unsigned char> held; // the value as the format holds it
};

// The added small bit shows the byte order. For paInt32, 0.5 is 0x40000000 and 2^-23 adds 0x100,
// so 0x40000100 is held lowest byte first as 00 01 00 40. paUInt8 adds an offset of 128: 65
// becomes 193, or 0xC1.
const FormatCase kFormats[] = {
    {"paInt32", paInt32, 4, 32, 0.5f + 0x1p-23f, {0x00, 0x01, 0x00, 0x40}},
    {"paInt24", paInt24, 3, 24, 0.5f + 0x1p-23f, {0x01, 0x00, 0x40}},
    {"paInt16", paInt16, 2, 16, 0.5f + 0x1p-15f, {0x01, 0x40}},
    {"paInt8", paInt8, 1, 8, 0.5f + 0x1p-7f, {0x41}},
    {"paUInt8", paUInt8, 1, 8, 0.5f + 0x1p-7f, {0xC1}},
};

TEST(FakePortAudioFormats, IntegersRoundToTheNearestStepAndClipAtFullScale) {
    for (const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.name);
        // The distance between neighbouring values when full scale is 1.0: 2^-15 for 16 bits and
        // 2^-7, or 1/128, for 8 bits.
        const double step = std::ldexp(1.0, 1 - c.bits);
        ASSERT_EQ(fakepa::SampleBytes(c.format), c.bytes);
        EXPECT_EQ(fakepa::Encode(c.format, {c.value}), c.held);

        // Positive full scale is one step short of 1.0, so with 8 bits both 1.0 and 1.5 read back
        // as 127/128, while -1.0 is held exactly. The values at 0.4 and 0.6 of a step tell
        // rounding from truncation, and NaN must become silence.
        const std::pair<double, double> values[] = {
            // sent, read back
            {0.0, 0.0},         {0.5, 0.5},           {-0.5, -0.5}, {-1.0, -1.0},
            {1.0, 1.0 - step},  {1.5, 1.0 - step},    {-1.5, -1.0}, {0.4 * step, 0.0},
            {0.6 * step, step}, {-0.6 * step, -step}, {NAN, 0.0},
        };
        std::vector<float> sent;
        std::vector<float> expected;
        for (const auto& [value, readBack] : values) {
            // Both sides are narrowed to float before the exact comparison. With 32 bits, 1 -
            // 2^-31 has no float of its own and rounds to 1.0f, which is then the value expected
            // back.
            sent.push_back(static_cast<float>(value));
            expected.push_back(static_cast<float>(readBack));
        }
        const std::vector<unsigned char> bytes = fakepa::Encode(c.format, sent);
        EXPECT_EQ(bytes.size(), sent.size() * c.bytes);
        EXPECT_EQ(fakepa::Decode(c.format, bytes), expected);
    }
}

// Floats beyond full scale, such as -1.5 and 2.0, must come back unclipped. A format without a
// conversion reports zero bytes per sample and encodes to nothing. That includes paInt16 once the
// paNonInterleaved flag is added to it.
TEST(FakePortAudioFormats, FloatsPassAsTheyAreAndOtherFormatsAreNotConverted) {
    const std::vector<float> sent = {0.25f, -1.5f, 2.0f};
    EXPECT_EQ(fakepa::SampleBytes(paFloat32), 4u);
    EXPECT_EQ(fakepa::Decode(paFloat32, fakepa::Encode(paFloat32, sent)), sent);
    for (const PaSampleFormat other : {paCustomFormat, paInt16 | paNonInterleaved}) {
        EXPECT_EQ(fakepa::SampleBytes(other), 0u);
        EXPECT_TRUE(fakepa::Encode(other, sent).empty());
    }
}

TEST(FakePortAudioFormats, AFaultyConverterBreaksOnlyItsOwnFormat) {
    const struct {
        const char* name;
        PaSampleFormat recorded;
        fakepa::ConverterFault fault;
        float sent;
        float expected;
    } cases[] = {
        {"scrambled, positive", paInt16, {paInt16, Kind::Scrambled}, 0.25f, -0.75f},
        {"scrambled, negative", paInt16, {paInt16, Kind::Scrambled}, -0.25f, 0.75f},
        {"scrambled, full scale", paInt16, {paInt16, Kind::Scrambled}, -1.0f, 0.0f},
        {"scrambled floats", paFloat32, {paFloat32, Kind::Scrambled}, 0.5f, -0.5f},
        {"scrambled unsigned", paUInt8, {paUInt8, Kind::Scrambled}, 0.5f, -0.5f},
        {"silence", paInt24, {paInt24, Kind::Silence}, 0.3f, 0.0f},
        // A zero byte would read as -1.
        {"unsigned silence", paUInt8, {paUInt8, Kind::Silence}, 0.3f, 0.0f},
        {"8 bits of 16", paInt16, {paInt16, Kind::Bits8}, 0x1234 / 32768.0f, 0x1200 / 32768.0f},
        {"8 bits, rounded down", paInt32, {paInt32, Kind::Bits8}, -0.3f, -39 / 128.0f},
        {"12 bits of 16", paInt16, {paInt16, Kind::Bits12}, 0x1234 / 32768.0f, 0x1230 / 32768.0f},
        {"12 bits of floats", paFloat32, {paFloat32, Kind::Bits12}, 0.3f, 614 / 2048.0f},
        {"another format's fault", paInt32, {paInt16, Kind::Silence}, 0.5f, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fakepa::Recorded(c.recorded, {c.sent}, &c.fault), std::vector<float>{c.expected});
    }
}

using Signal = std::function<float(long frame, int channel)>;

// A constant signal with one level per output channel. The list is copied into the closure, so it
// may be a temporary. A channel without a level throws from at() instead of reading past the end.
Signal Levels(std::vector<float> levels) {
    return [levels](long, int channel) { return levels.at(static_cast<std::size_t>(channel)); };
}

// Frame k plays k / 2^16, so that a heard sample names the frame it came from; negated on odd
// channels.
float Ramp(long frame, int channel) {
    // Scaling by a power of two is exact for the frame numbers used here, so tests can compare
    // with ==. The ramp reaches full scale at frame 65536, beyond the 51456 frames of the longest
    // run.
    const float value = std::ldexp(static_cast<float>(frame), -16);
    return channel % 2 == 0 ? value : -value;
}

// Interleaves the ramp frame by frame: Ramps(5, 2, 2) holds frame 5 as plus and minus, then frame
// 6 the same way. A count of zero gives an empty vector.
std::vector<float> Ramps(long first, long count, int channels) {
    std::vector<float> frames;
    for (long frame = first; frame < first + count; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            frames.push_back(Ramp(frame, channel));
        }
    }
    return frames;
}

// A stream as the program sees it: what it plays and what it heard, read back as floats.
struct Tape {
    PaSampleFormat outputFormat = paFloat32;
    PaSampleFormat inputFormat = paFloat32;
    int outputs = 0;
    int inputs = 0;
    Signal signal;
    // Frames played so far over all callbacks. It is the frame number passed to the signal, so the
    // signal runs on without a jump from one period to the next.
    long played = 0;
    std::vector<float> heard; // interleaved

    // Frame and channel count from zero, so with two inputs frame 300, channel 1 is element 601. A
    // frame that was not recorded throws from at().
    float Heard(long frame, int channel) const {
        return heard.at(static_cast<std::size_t>(frame * inputs + channel));
    }
    // Needs at least one input channel, since the sample count is divided by it.
    long HeardFrames() const { return static_cast<long>(heard.size()) / inputs; }
};

// Leaves inputs at 0, for an output-only stream; Start is then given paNoDevice as the input.
Tape Playing(int outputs, Signal signal) {
    Tape tape;
    tape.outputs = outputs;
    tape.signal = std::move(signal);
    return tape;
}

Tape Listening(int inputs) {
    Tape tape;
    tape.inputs = inputs;
    return tape;
}

// Builds the period as interleaved floats, then encodes it in the stream's format. The copy is as
// long as the encoded bytes, so the host's buffer must hold frames * outputs samples of that
// format.
void Play(Tape& tape, void* output, unsigned long frames) {
    std::vector<float> samples;
    for (unsigned long n = 0; n < frames; ++n, ++tape.played) {
        for (int channel = 0; channel < tape.outputs; ++channel) {
            samples.push_back(tape.signal(tape.played, channel));
        }
    }
    const std::vector<unsigned char> bytes = fakepa::Encode(tape.outputFormat, samples);
    std::copy(bytes.begin(), bytes.end(), static_cast<unsigned char*>(output));
}

// The host's buffer carries no length, so the byte count comes from the format: 256 frames of
// stereo paInt24 are 256 * 2 * 3 = 1536 bytes. The decoded samples are appended, which keeps the
// periods in order on the tape.
void Hear(Tape& tape, const void* input, unsigned long frames) {
    const auto* bytes = static_cast<const unsigned char*>(input);
    const std::size_t count =
        frames * static_cast<std::size_t>(tape.inputs) * fakepa::SampleBytes(tape.inputFormat);
    const std::vector<float> heard =
        fakepa::Decode(tape.inputFormat, std::vector<unsigned char>(bytes, bytes + count));
    tape.heard.insert(tape.heard.end(), heard.begin(), heard.end());
}

// One callback serves output-only, input-only and full-duplex streams, because a side left out of
// the stream arrives as a null buffer. It returns paContinue each time, so a stream runs until the
// test stops it.
int TapeCallback(const void* input, void* output, unsigned long frames,
                 const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData) {
    auto& tape = *static_cast<Tape*>(userData);
    if (output != nullptr) {
        Play(tape, output, frames);
    }
    if (input != nullptr) {
        Hear(tape, input, frames);
    }
    return paContinue;
}

// A device whose output is cabled to its input, 256 frames every 5 ms at 48 kHz.
fakepa::Device LoopedDevice(const fakepa::LoopPath& path) {
    // A period carries 256 frames although 5 ms at 48 kHz are 240. Tests therefore count recorded
    // frames by periods, but work out the offset between two streams from simulated time, with 48
    // frames to the millisecond.
    fakepa::Device device;
    device.maxInputChannels = 32;
    device.maxOutputChannels = 32;
    device.defaultSampleRate = 48000.0;
    device.stream.callbackPeriodMs = 5;
    device.stream.loop = path;
    return device;
}

PaStreamParameters Side(PaDeviceIndex device, int channels, PaSampleFormat format) {
    return PaStreamParameters{device, channels, format, 0.01, nullptr};
}

// Opens a stream of 256 frames a period; a side on paNoDevice is left out.
PaStream* Open(const PaStreamParameters& in, const PaStreamParameters& out,
               PaStreamCallback* callback, void* userData) {
    // A null callback opens a blocking stream. The check is an EXPECT because googletest's ASSERT
    // macros cannot be used in a function that returns a value; after a failed open the caller
    // carries on with whatever pointer was set.
    PaStream* stream = nullptr;
    EXPECT_EQ(Pa_OpenStream(&stream, in.device != paNoDevice ? &in : nullptr,
                            out.device != paNoDevice ? &out : nullptr, 48000, 256, paNoFlag,
                            callback, userData),
              paNoError);
    return stream;
}

// The stream keeps the tape's address as its user data, so the tape must stay in place until the
// stream is closed. Formats and channel counts are read here; setting them on the tape after this
// call would not change the open stream.
PaStream* Start(Tape& tape, PaDeviceIndex input, PaDeviceIndex output) {
    PaStream* stream = Open(Side(input, tape.inputs, tape.inputFormat),
                            Side(output, tape.outputs, tape.outputFormat), TapeCallback, &tape);
    EXPECT_EQ(Pa_StartStream(stream), paNoError);
    return stream;
}

// The side that is not wanted is passed as paNoDevice with 0 channels, and Open then leaves it
// out.
PaStream* OpenBlocking(PaDeviceIndex input, int inputs, PaDeviceIndex output, int outputs) {
    return Open(Side(input, inputs, paFloat32), Side(output, outputs, paFloat32), nullptr, nullptr);
}

void Close(PaStream* stream) {
    EXPECT_EQ(Pa_StopStream(stream), paNoError);
    EXPECT_EQ(Pa_CloseStream(stream), paNoError);
}

// Runs a full-duplex stream on device 0 of the installed scenario for `ms` simulated ms.
void RunFullDuplex(Tape& tape, int ms) {
    // The first period comes with the start and another follows every 5 ms, so 5 ms give 2 periods
    // and 20 ms give 5.
    PaStream* stream = Start(tape, 0, 0);
    platform::Sleep(ms);
    Close(stream);
}

TEST(FakePortAudioCable, EachOutputChannelTravelsAsTheRoutingSays) {
    // A routing row belongs to an input channel and its columns to the output channels. In the
    // mixed case input 0 hears 0.5 * 0.25 + 0.5 * -0.5 = -0.125, input 1 hears 2 * -0.5 = -1, and
    // input 2, without a row, hears silence. With no routing at all, inputs beyond the last output
    // repeat that output.
    const struct {
        const char* name;
        std::vector<float> levels;
        int inputs;
        std::vector<std::vector<double>> routing;
        std::vector<float> expected; // per input channel
    } cases[] = {
        {"stereo, straight through", {0.25f, -0.5f}, 2, {}, {0.25f, -0.5f}},
        {"mono to every input", {0.25f}, 3, {}, {0.25f, 0.25f, 0.25f}},
        {"more inputs than outputs", {0.25f, -0.5f}, 3, {}, {0.25f, -0.5f, -0.5f}},
        {"swapped", {0.25f, -0.5f}, 2, {{0.0, 1.0}, {1.0, 0.0}}, {-0.5f, 0.25f}},
        {"mixed, an input without a row",
         {0.25f, -0.5f},
         3,
         {{0.5, 0.5}, {0.0, 2.0}},
         {-0.125f, -1.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakepa::LoopPath path;
        // Longer than one period of 256 frames, so the sound has to carry over into the second
        // callback.
        path.latencyFrames = 300;
        path.routing = c.routing;
        fakepa::Install(fakepa::OneHostApi({LoopedDevice(path)}));
        ASSERT_EQ(Pa_Initialize(), paNoError);
        Tape tape;
        tape.outputs = static_cast<int>(c.levels.size());
        tape.inputs = c.inputs;
        tape.signal = Levels(c.levels);
        RunFullDuplex(tape, 20);
        Pa_Terminate();

        // 20 ms give five periods, at 0, 5, 10, 15 and 20 ms. The size is asserted first because
        // the loop below reads single frames.
        ASSERT_EQ(tape.heard.size(), 5u * 256u * static_cast<std::size_t>(c.inputs));
        for (int channel = 0; channel < c.inputs; ++channel) {
            // Frames 299 and 300 are the two sides of the latency: the last silent frame and the
            // first one that carries the level.
            EXPECT_EQ(tape.Heard(299, channel), 0.0f) << channel;
            EXPECT_EQ(tape.Heard(300, channel), c.expected[static_cast<std::size_t>(channel)])
                << channel;
        }
    }
}

TEST(FakePortAudioCable, CarriesEveryFormatAndItsConverterFaults) {
    using fakepa::ConverterFault;
    // Gain applies on the cable, before the input format clips: 0.5 * 4 = 2 is held at 1 - 2^-23,
    // while -0.25 * 4 is exactly -1. Plain paInt8 rounds -0.3 * 128 = -38.4 to -38, but the Bits8
    // fault rounds it down to -39, so the two cases expect different values for the same level.
    const struct {
        const char* name;
        PaSampleFormat output, input;
        std::vector<float> levels;
        double gain;
        std::optional<ConverterFault> fault;
        std::vector<float> expected;
    } cases[] = {
        {"paFloat32", paFloat32, paFloat32, {0.5f, -0.25f}, 1.0, {}, {0.5f, -0.25f}},
        {"paInt32", paInt32, paInt32, {0.5f, -0.25f}, 1.0, {}, {0.5f, -0.25f}},
        {"paInt24", paInt24, paInt24, {0.5f, -0.25f}, 1.0, {}, {0.5f, -0.25f}},
        {"paInt16", paInt16, paInt16, {0.5f, -0.25f}, 1.0, {}, {0.5f, -0.25f}},
        {"paInt8", paInt8, paInt8, {0.5f, -0.25f}, 1.0, {}, {0.5f, -0.25f}},
        {"paUInt8", paUInt8, paUInt8, {0.5f, -0.25f}, 1.0, {}, {0.5f, -0.25f}},
        {"16 bits into floats",
         paInt16,
         paFloat32,
         {0x1234 / 32768.0f, 0.0f},
         1.0,
         {},
         {0x1234 / 32768.0f, 0.0f}},
        {"floats rounded to 8 bits",
         paFloat32,
         paInt8,
         {0.3f, -0.3f},
         1.0,
         {},
         {38 / 128.0f, -38 / 128.0f}},
        {"clipped at full scale",
         paUInt8,
         paInt24,
         {0.5f, -0.25f},
         4.0,
         {},
         {1.0f - 0x1p-23f, -1.0f}},
        {"scrambled",
         paFloat32,
         paInt16,
         {0.5f, -0.25f},
         1.0,
         ConverterFault{paInt16, ConverterFault::Kind::Scrambled},
         {-0.5f, 0.75f}},
        {"silence, unsigned",
         paFloat32,
         paUInt8,
         {0.5f, -0.25f},
         1.0,
         ConverterFault{paUInt8, ConverterFault::Kind::Silence},
         {0.0f, 0.0f}},
        {"8 bits of 24",
         paFloat32,
         paInt24,
         {0.3f, -0.3f},
         1.0,
         ConverterFault{paInt24, ConverterFault::Kind::Bits8},
         {38 / 128.0f, -39 / 128.0f}},
        {"another format's fault",
         paFloat32,
         paInt32,
         {0.5f, -0.25f},
         1.0,
         ConverterFault{paInt16, ConverterFault::Kind::Silence},
         {0.5f, -0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakepa::LoopPath path;
        path.latencyFrames = 300;
        path.gain = c.gain;
        path.converterFault = c.fault;
        fakepa::Install(fakepa::OneHostApi({LoopedDevice(path)}));
        ASSERT_EQ(Pa_Initialize(), paNoError);
        Tape tape;
        tape.outputFormat = c.output;
        tape.inputFormat = c.input;
        tape.outputs = 2;
        tape.inputs = 2;
        tape.signal = Levels(c.levels);
        RunFullDuplex(tape, 5);
        Pa_Terminate();

        // 5 ms give two periods of 256 stereo frames, just enough to reach frame 300.
        ASSERT_EQ(tape.heard.size(), 2u * 256u * 2u);
        // A converter fault works on silent samples too and need not leave them at zero, so only
        // the cases without one check frame 299.
        if (!c.fault) {
            // Before the latency: silence, as the format holds it.
            EXPECT_EQ(tape.Heard(299, 0), 0.0f);
        }
        EXPECT_EQ((std::vector<float>{tape.Heard(300, 0), tape.Heard(300, 1)}), c.expected);
    }
}

TEST(FakePortAudioCable, InputStreamsHearAnOutputStreamAlignedBySimulatedTime) {
    fakepa::Device speakers = LoopedDevice(fakepa::LoopPath{});
    // The speakers get no cable of their own. The listening devices name them through fromDevice
    // instead.
    speakers.stream.loop.reset();
    fakepa::LoopPath near;
    near.latencyFrames = 100;
    near.fromDevice = 0;
    fakepa::LoopPath far;
    far.fromDevice = 0;
    fakepa::LoopPath elsewhere; // from its own device, where nothing plays
    fakepa::Install(fakepa::OneHostApi(
        {speakers, LoopedDevice(near), LoopedDevice(far), LoopedDevice(elsewhere)}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    Tape played = Playing(1, Ramp);
    Tape first = Listening(1);
    Tape second = Listening(2);
    Tape third = Listening(1);

    // The start times set what each listener hears first. The output starts at 0 ms, two listeners
    // at 10 ms and the last at 15 ms, so their first frames are 480 and 720 frames into the ramp,
    // less the latency of the cable.
    PaStream* output = Start(played, paNoDevice, 0);
    platform::Sleep(10);
    PaStream* early = Start(first, 1, paNoDevice);
    PaStream* alone = Start(third, 3, paNoDevice);
    platform::Sleep(5);
    PaStream* late = Start(second, 2, paNoDevice);
    // At 35 ms the output has played 8 periods, 2048 frames. The latest frame needed is 720 + 1279
    // = 1999, so the listeners do not run past the end of the ramp.
    platform::Sleep(20);
    for (PaStream* stream : {output, early, alone, late}) {
        Close(stream);
    }
    Pa_Terminate();

    // Frame 380 is 10 ms * 48 frames less the 100 frames of latency. Frame 720 is 15 ms * 48 with
    // no latency set on that cable.
    const struct {
        const char* name;
        const Tape& tape;
        std::optional<long> firstFrameHeard;
    } cases[] = {
        {"10 ms (480 frames) later, 100 frames of latency", first, 380},
        {"15 ms (720 frames) later, two channels", second, 720},
        {"nothing plays on its device", third, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes sure that there is something to compare; an empty tape would match an empty
        // expectation.
        ASSERT_GE(c.tape.HeardFrames(), 1024);
        std::vector<float> expected;
        for (long n = 0; n < c.tape.HeardFrames(); ++n) {
            // The output is mono, so the same ramp value is expected once for every input channel
            // of the frame.
            expected.insert(expected.end(), static_cast<std::size_t>(c.tape.inputs),
                            c.firstFrameHeard ? Ramp(*c.firstFrameHeard + n, 0) : 0.0f);
        }
        EXPECT_EQ(c.tape.heard, expected);
    }
}

TEST(FakePortAudioCable, ADeviceThatRefusesFullDuplexStillLoopsTwoStreams) {
    fakepa::LoopPath path;
    path.latencyFrames = 300;
    fakepa::Device refusing = LoopedDevice(path);
    refusing.stream.fullDuplexResult = paBadIODeviceCombination;
    fakepa::Install(fakepa::OneHostApi({refusing, LoopedDevice(path)}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    // Device 0 refuses a full-duplex stream whichever side it is on, even when the other side is
    // device 1. Only the pair that leaves it out opens.
    const struct {
        PaDeviceIndex input, output;
        PaError expected;
    } cases[] = {
        {0, 0, paBadIODeviceCombination},
        {0, 1, paBadIODeviceCombination},
        {1, 0, paBadIODeviceCombination},
        {1, 1, paNoError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.input) + " to " + std::to_string(c.output));
        const PaStreamParameters in = Side(c.input, 1, paFloat32);
        const PaStreamParameters out = Side(c.output, 1, paFloat32);
        PaStream* stream = nullptr;
        // The null user data is harmless here because these streams are not started, so
        // TapeCallback does not run on them.
        EXPECT_EQ(Pa_OpenStream(&stream, &in, &out, 48000, 256, paNoFlag, TapeCallback, nullptr),
                  c.expected);
        // A refused open must leave the pointer null and add nothing to the count of open streams.
        EXPECT_EQ(stream != nullptr, c.expected == paNoError);
        EXPECT_EQ(fakepa::OpenStreamCount(), stream != nullptr ? 1 : 0);
        Pa_CloseStream(stream);
    }

    Tape played = Playing(1, Levels({0.5f}));
    Tape heard = Listening(2);
    // Both streams start at the same simulated time, so their frame numbers agree and the played
    // frame 0 is heard as frame 300, after the latency. The mono output reaches both inputs, which
    // is why channel 1 can be checked below.
    PaStream* output = Start(played, paNoDevice, 0);
    PaStream* input = Start(heard, 0, paNoDevice);
    platform::Sleep(5);
    Close(input);
    Close(output);
    Pa_Terminate();
    ASSERT_EQ(heard.HeardFrames(), 512);
    EXPECT_EQ(heard.Heard(299, 1), 0.0f);
    EXPECT_EQ(heard.Heard(300, 1), 0.5f);
}

TEST(FakePortAudioCable, NoiseIsWhiteOfTheGivenLevelAndTheSameOnEveryRun) {
    fakepa::LoopPath path;
    path.noiseRms = 0.1;
    const std::size_t frames = 48000;
    // Nothing is sent, so the recording consists of the noise alone: 48000 interleaved stereo
    // frames.
    const std::vector<float> recording = fakepa::Loop(fakepa::Sent{{}}, frames, 2, path);
    // The exact match means that the noise repeats from run to run, so the statistics below give
    // the same result each time and cannot fail by chance.
    EXPECT_EQ(recording, fakepa::Loop(fakepa::Sent{{}}, frames, 2, path));

    double sum = 0.0, squares = 0.0, crossChannel = 0.0, nextFrame = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double left = recording[2 * n];
        sum += left;
        squares += left * left;
        crossChannel += left * recording[2 * n + 1];
        // The last frame has no successor. Without the condition, n = 47999 would read element
        // 96000, one past the end.
        nextFrame += n + 1 < frames ? left * recording[2 * n + 2] : 0.0;
    }
    const double count = static_cast<double>(frames);
    EXPECT_NEAR(std::sqrt(squares / count), 0.1, 0.002);
    EXPECT_NEAR(sum / count, 0.0, 0.002);
    // Neither the channels nor neighbouring frames are alike.
    EXPECT_NEAR(crossChannel / squares, 0.0, 0.02);
    // Dividing by the sum of squares turns the products into correlations: 1 would mean identical
    // samples, and values near 0 mean unrelated ones.
    EXPECT_NEAR(nextFrame / squares, 0.0, 0.02);
}

TEST(FakePortAudioBlocking, AWorkerReadsWhatWasWrittenThroughTheCableWhileTheClockMoves) {
    // Without latency the host's period hears what it played itself.
    for (const long latency : {0L, 300L}) {
        SCOPED_TRACE(latency);
        fakepa::LoopPath path;
        path.latencyFrames = latency;
        fakepa::Install(fakepa::OneHostApi({LoopedDevice(path)}));
        ASSERT_EQ(Pa_Initialize(), paNoError);
        PaStream* stream = OpenBlocking(0, 2, 0, 2);
        // Its first period, primed silence, comes with the start.
        ASSERT_EQ(Pa_StartStream(stream), paNoError);
        // The write queue holds one second, 48000 frames, and the primed silence of the first
        // period takes no room in it.
        EXPECT_EQ(Pa_GetStreamWriteAvailable(stream), 48000);
        const std::vector<float> written = Ramps(0, 1024, 2);
        EXPECT_EQ(Pa_WriteStream(stream, written.data(), 1024), paNoError);
        EXPECT_EQ(Pa_GetStreamWriteAvailable(stream), 48000 - 1024);

        // Filled with -1 so that samples the read leaves untouched cannot pass for silence. The
        // result starts as an error for the same reason.
        std::vector<float> read(1280 * 2, -1.0f);
        PaError readResult = paInternalError;
        // The read wants 1280 frames, five periods, and the start has recorded just one. It needs
        // a thread of its own because the simulated clock is moved by this one. Recorded frames
        // wait in the queue, so it does not matter whether the worker begins before or after the
        // clock moves.
        std::thread worker([&] { readResult = Pa_ReadStream(stream, read.data(), 1280); });
        platform::Sleep(20);
        worker.join();

        EXPECT_EQ(readResult, paNoError);
        // One period at the start and four in 20 ms. Those four take the 1024 written frames,
        // which leaves the write queue empty again, and the worker has taken all 5 * 256 = 1280
        // recorded frames.
        EXPECT_EQ(fakepa::CallbackCount(0), 5);
        EXPECT_EQ(Pa_GetStreamWriteAvailable(stream), 48000);
        EXPECT_EQ(Pa_GetStreamReadAvailable(stream), 0);
        // Played after the first period, heard `latency` frames later.
        const long silent = 256 + latency;
        std::vector<float> expected(static_cast<std::size_t>(silent) * 2, 0.0f);
        // With a latency of 300 the first 556 frames are silent and the remaining 724 carry the
        // ramp from its frame 0. Without latency the split is 256 and 1024.
        const std::vector<float> heard = Ramps(0, 1280 - silent, 2);
        expected.insert(expected.end(), heard.begin(), heard.end());
        EXPECT_EQ(read, expected);
        Close(stream);
        Pa_Terminate();
    }
}

TEST(FakePortAudioBlocking, AWaitingCallReturnsWhenAnotherThreadEndsTheStream) {
    // Each row pairs a waiting read or write with the call that ends it. Even when the stream is
    // closed, the waiting call is expected to answer paStreamIsStopped.
    const struct {
        const char* name;
        bool reads;
        PaError (*end)(PaStream*);
    } cases[] = {
        {"read, stopped", true, Pa_StopStream},   {"read, aborted", true, Pa_AbortStream},
        {"read, closed", true, Pa_CloseStream},   {"write, stopped", false, Pa_StopStream},
        {"write, closed", false, Pa_CloseStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakepa::Install(fakepa::OneHostApi({LoopedDevice(fakepa::LoopPath{})}));
        ASSERT_EQ(Pa_Initialize(), paNoError);
        PaStream* stream = OpenBlocking(0, 1, 0, 1);
        ASSERT_EQ(Pa_StartStream(stream), paNoError);
        // More than a queue ever holds.
        std::vector<float> samples(96000, 0.25f);
        PaError result = paInternalError;
        std::thread worker([&] {
            result = c.reads ? Pa_ReadStream(stream, samples.data(), 96000)
                             : Pa_WriteStream(stream, samples.data(), 96000);
        });
        platform::Sleep(20);
        // It waits once it has taken every recorded frame, or filled the queue.
        while ((c.reads ? Pa_GetStreamReadAvailable(stream) : Pa_GetStreamWriteAvailable(stream)) !=
               0) {
            // Yields instead of calling platform::Sleep, which would move the simulated clock: new
            // periods would record more frames or make room in the write queue, and the worker
            // would no longer be stuck.
            std::this_thread::yield();
        }
        EXPECT_EQ(c.end(stream), paNoError);
        // The result is written by the worker, so it may be read only after the join.
        worker.join();
        EXPECT_EQ(result, paStreamIsStopped);
        // In the cases that end with Pa_CloseStream the stream is already gone and must not be
        // closed a second time.
        if (c.end != Pa_CloseStream) {
            EXPECT_EQ(Pa_CloseStream(stream), paNoError);
        }
        EXPECT_EQ(fakepa::OpenStreamCount(), 0);
        Pa_Terminate();
    }
}

TEST(FakePortAudioBlocking, AShortWriteUnderflowsAndTheNextWriteSaysSoOnce) {
    fakepa::Install(fakepa::OneHostApi({LoopedDevice(fakepa::LoopPath{})}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    PaStream* stream = OpenBlocking(paNoDevice, 0, 0, 1);
    ASSERT_EQ(Pa_StartStream(stream), paNoError);
    const std::vector<float> samples(256, 0.5f);
    // Nothing written yet: the host plays its primed silence.
    platform::Sleep(10);
    // The write succeeds although three periods have passed without data, so the silence before
    // the first write does not count as an underflow.
    EXPECT_EQ(Pa_WriteStream(stream, samples.data(), 100), paNoError);
    // One more period asks for 256 frames and finds 100, which is the underflow that the next
    // write reports. The write after that returns paNoError, since the report is given once.
    platform::Sleep(5);
    EXPECT_EQ(Pa_WriteStream(stream, samples.data(), 256), paOutputUnderflowed);
    EXPECT_EQ(Pa_WriteStream(stream, samples.data(), 256), paNoError);
    Close(stream);
    Pa_Terminate();
}

TEST(FakePortAudioBlocking, AFullReadQueueDropsTheOldestFramesAndTheNextReadSaysSoOnce) {
    fakepa::Device speakers = LoopedDevice(fakepa::LoopPath{});
    speakers.stream.loop.reset();
    fakepa::LoopPath path;
    path.fromDevice = 0;
    fakepa::Install(fakepa::OneHostApi({speakers, LoopedDevice(path)}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    Tape played = Playing(1, Ramp);
    // Output and input start at the same simulated time and the cable has no latency set, so frame
    // n of the recording is frame n of the ramp.
    PaStream* output = Start(played, paNoDevice, 0);
    PaStream* input = OpenBlocking(1, 1, paNoDevice, 0);
    ASSERT_EQ(Pa_StartStream(input), paNoError);
    // 201 periods of 256 frames; a queue keeps a second, 48000 frames.
    platform::Sleep(1000);

    EXPECT_EQ(Pa_GetStreamReadAvailable(input), 48000);
    std::vector<float> read(2);
    // The read that reports the overflow still delivers its frames. Of 201 * 256 = 51456 recorded
    // frames the oldest 3456 were dropped, so it returns frames 3456 and 3457, and the next read
    // goes on at 3458 without an error.
    EXPECT_EQ(Pa_ReadStream(input, read.data(), 2), paInputOverflowed);
    EXPECT_EQ(read, Ramps(201 * 256 - 48000, 2, 1));
    EXPECT_EQ(Pa_ReadStream(input, read.data(), 2), paNoError);
    EXPECT_EQ(read, Ramps(201 * 256 - 48000 + 2, 2, 1));
    Close(input);
    Close(output);
    Pa_Terminate();
}

TEST(FakePortAudioBlocking, ReadsAndWritesThatCannotMoveAnswerAsTheRealLibraryDoes) {
    fakepa::Install(fakepa::OneHostApi({LoopedDevice(fakepa::LoopPath{})}));
    ASSERT_EQ(Pa_Initialize(), paNoError);
    Tape tape = Listening(1);
    PaStream* callbackStream = Start(tape, 0, paNoDevice);
    PaStream* outputOnly = OpenBlocking(paNoDevice, 0, 0, 1);
    PaStream* inputOnly = OpenBlocking(0, 1, paNoDevice, 0);
    // Opened but not started, for the cases that need a stopped stream.
    PaStream* stopped = OpenBlocking(0, 1, 0, 1);
    ASSERT_EQ(Pa_StartStream(outputOnly), paNoError);
    ASSERT_EQ(Pa_StartStream(inputOnly), paNoError);
    float sample[1] = {};
    // The calls return long so that error codes and frame counts fit one table; the available
    // calls return their errors as negative counts. The order of the checks shows too: zero frames
    // give paNoError even on a stopped stream with a null buffer, whereas one frame with a null
    // buffer on a running stream gives paBadBufferPtr.
    const struct {
        const char* name;
        std::function<long()> call;
        long expected;
    } cases[] = {
        {"read, unknown stream", [&] { return Pa_ReadStream(nullptr, sample, 1); }, paBadStreamPtr},
        {"write, unknown stream", [&] { return Pa_WriteStream(nullptr, sample, 1); },
         paBadStreamPtr},
        {"read available, unknown stream", [] { return Pa_GetStreamReadAvailable(nullptr); }, 0},
        {"no frames, stopped", [&] { return Pa_ReadStream(stopped, nullptr, 0); }, paNoError},
        {"no buffer", [&] { return Pa_ReadStream(inputOnly, nullptr, 1); }, paBadBufferPtr},
        {"read, stopped", [&] { return Pa_ReadStream(stopped, sample, 1); }, paStreamIsStopped},
        {"write, stopped", [&] { return Pa_WriteStream(stopped, sample, 1); }, paStreamIsStopped},
        {"read, callback stream", [&] { return Pa_ReadStream(callbackStream, sample, 1); },
         paCanNotReadFromACallbackStream},
        {"write, callback stream", [&] { return Pa_WriteStream(callbackStream, sample, 1); },
         paCanNotWriteToACallbackStream},
        {"read available, callback stream",
         [&] { return Pa_GetStreamReadAvailable(callbackStream); },
         paCanNotReadFromACallbackStream},
        {"write available, callback stream",
         [&] { return Pa_GetStreamWriteAvailable(callbackStream); },
         paCanNotWriteToACallbackStream},
        {"read, output only", [&] { return Pa_ReadStream(outputOnly, sample, 1); },
         paCanNotReadFromAnOutputOnlyStream},
        {"read available, output only", [&] { return Pa_GetStreamReadAvailable(outputOnly); },
         paCanNotReadFromAnOutputOnlyStream},
        {"write, input only", [&] { return Pa_WriteStream(inputOnly, sample, 1); },
         paCanNotWriteToAnInputOnlyStream},
        {"write available, input only", [&] { return Pa_GetStreamWriteAvailable(inputOnly); },
         paCanNotWriteToAnInputOnlyStream},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
    // Three of these streams are still running; closing them without a stop must succeed as well.
    for (PaStream* stream : {callbackStream, outputOnly, inputOnly, stopped}) {
        EXPECT_EQ(Pa_CloseStream(stream), paNoError);
    }
    Pa_Terminate();
}

TEST(FakePortAudioBlocking, NonInterleavedBuffersMoveChannelByChannel) {
    // With paNonInterleaved a buffer is an array of pointers, one for each channel, instead of a
    // single block of samples.
    fakepa::FrameQueue queue(paInt16 | paNonInterleaved, 2, 8);
    const std::int16_t left[] = {1, 2, 3, 4};
    const std::int16_t right[] = {-1, -2, -3, -4};
    const void* written[] = {left, right};
    queue.Push(written, 0, 4);
    std::int16_t readLeft[4] = {};
    std::int16_t readRight[4] = {};
    void* read[] = {readLeft, readRight};
    // The second argument is the frame offset into the caller's buffers. The first call fills
    // element 0 of both channels; the second starts at element 1, asks for 5 frames and gets the 3
    // that are left, so the arrays of 4 are filled exactly and not overrun.
    EXPECT_EQ(queue.Pop(read, 0, 1), 1);
    EXPECT_EQ(queue.Pop(read, 1, 5), 3);
    EXPECT_EQ(queue.Frames(), 0);
    EXPECT_TRUE(std::equal(left, left + 4, readLeft));
    EXPECT_TRUE(std::equal(right, right + 4, readRight));
}

} // namespace
