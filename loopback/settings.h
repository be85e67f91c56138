#pragma once

// One setting of the loopback test's streams: what a run takes, what the matrix lists, what the
// lines, the window's table and the JSON name. Defaults are the plain run's. Free of PortAudio's
// header, so that the window and the command line can hold one.

#include <optional>
#include <string>
#include <vector>

namespace loopback {

enum class SampleFormat { Float32, Int32, Int24, Int16, Int8, UInt8 };
enum class Mode { Duplex, Separate, Blocking };

struct Latency {
    enum class Kind { Low, High, Seconds };
    Kind kind = Kind::High;
    double seconds = 0.0; // for Kind::Seconds
    bool operator==(const Latency&) const = default;
};

// The devices' default high and low latencies, and a latency in seconds.
inline constexpr Latency kHighLatency{Latency::Kind::High, 0.0};
inline constexpr Latency kLowLatency{Latency::Kind::Low, 0.0};
constexpr Latency LatencySeconds(double seconds) {
    return {Latency::Kind::Seconds, seconds};
}

struct Setting {
    SampleFormat format = SampleFormat::Float32;
    double rate = 0.0;        // Hz; 0: the output device's default rate
    unsigned long frames = 0; // frames per buffer; 0: the library chooses
    int channels = 0;         // 0: 2, or 1 where a device has one; kMaxChannels: "max"
    Latency latency;
    std::optional<Mode> mode; // none: duplex, or separate where full duplex is refused
    bool ditherOff = false;   // paDitherOff
    bool clipOff = false;     // paClipOff
    bool operator==(const Setting&) const = default;

    static constexpr int kMaxChannels = -1;
};

inline constexpr int kChannelLimit = 32;

inline constexpr SampleFormat kFormats[] = {SampleFormat::Float32, SampleFormat::Int32,
                                            SampleFormat::Int24,   SampleFormat::Int16,
                                            SampleFormat::Int8,    SampleFormat::UInt8};
inline constexpr Mode kModes[] = {Mode::Duplex, Mode::Separate, Mode::Blocking};
// The frames per buffer the matrix runs and the window offers; 0 lets the library choose.
inline constexpr unsigned long kBufferSizes[] = {0, 16, 32, 64, 128, 256, 512, 1024, 2048};

// "float32", "int16", ...
const char* FormatName(SampleFormat format);
int BytesPerSample(SampleFormat format);
// What the format can carry: its bits for the integers, 24 for float32.
int Bits(SampleFormat format);
// The best THD+N the format allows a sine at `levelDbfs`: -(6.02 bits + 1.76) - level, in dB.
double FormatLimitDb(SampleFormat format, double levelDbfs);

const char* ModeName(Mode mode);
// "low", "high" or "seconds": the command line's words for the kinds, the JSON's too.
const char* LatencyKindName(Latency::Kind kind);

// The command line's words, or none when `text` is not one of them.
std::optional<SampleFormat> ParseFormat(const std::string& text);
std::optional<Mode> ParseMode(const std::string& text);
std::optional<Latency> ParseLatency(const std::string& text);
// A positive count up to kChannelLimit, or "max".
std::optional<int> ParseChannels(const std::string& text);
// A sample rate in Hz, from 1000 to 1000000.
std::optional<double> ParseRate(const std::string& text);
// 0 or a count of frames up to 1 << 20.
std::optional<unsigned long> ParseFrames(const std::string& text);

// "float32, int32, int24, int16, int8, uint8": for usage errors.
std::string FormatChoices();
std::string ModeChoices();

// The channel count that `setting` asks for between devices with these maximums.
int ChannelsFor(const Setting& setting, int maxOutputs, int maxInputs);

} // namespace loopback
