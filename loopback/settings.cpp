/*
 * Names, sizes and parses the values of a setting, and settles its channel count against two
 * devices. One table holds what is known of each format and is indexed by the enum's value, so its
 * order is checked while compiling. The parsers share two strict number readers and answer none
 * for text that is malformed or out of range, so a caller never gets a clamped value.
 */
#include "loopback/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

namespace loopback {
namespace {

struct FormatEntry {
    SampleFormat format;
    const char* name;
    int bytes;
    int bits;
};

constexpr FormatEntry kFormatTable[] = {
    {SampleFormat::Float32, "float32", 4, 24}, {SampleFormat::Int32, "int32", 4, 32},
    {SampleFormat::Int24, "int24", 3, 24},     {SampleFormat::Int16, "int16", 2, 16},
    {SampleFormat::Int8, "int8", 1, 8},        {SampleFormat::UInt8, "uint8", 1, 8},
};

// The table is looked up by the enum's value.
constexpr bool InTheEnumsOrder() {
    // Checks kFormats too, since both arrays have to follow the enum. Were kFormats the shorter
    // one, reading past its end would itself stop the compilation.
    for (std::size_t i = 0; i < std::size(kFormatTable); ++i) {
        if (static_cast<std::size_t>(kFormatTable[i].format) != i ||
            kFormats[i] != kFormatTable[i].format) {
            return false;
        }
    }
    return std::size(kFormatTable) == std::size(kFormats);
}
static_assert(InTheEnumsOrder(), "kFormatTable must list the formats in SampleFormat's order");

const FormatEntry& EntryOf(SampleFormat format) {
    // No range check: the value must be one of the enumerators.
    return kFormatTable[static_cast<int>(format)];
}

// In Mode's order, looked up by its value.
constexpr const char* kModeNames[] = {"duplex", "separate", "blocking"};
// Compares the counts alone; the order has to be kept by hand when a mode is added.
static_assert(std::size(kModeNames) == std::size(kModes));

// The whole text as a number, nothing before or after.
std::optional<double> Number(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "48000Hz" leaves its pointer short
    // of the end. It also reads "inf" and "nan", which pass the other tests and are turned away by
    // isfinite.
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The integer twin of Number: "2.5" stops at the point and gives none, as does a count too large
// for a long.
std::optional<long> WholeNumber(const std::string& text) {
    long value = 0;
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

const char* FormatName(SampleFormat format) {
    return EntryOf(format).name;
}

int BytesPerSample(SampleFormat format) {
    return EntryOf(format).bytes;
}

int Bits(SampleFormat format) {
    return EntryOf(format).bits;
}

double FormatLimitDb(SampleFormat format, double levelDbfs) {
    // For int16 and a sine at -6.02 dBFS: -(96.32 + 1.76) + 6.02 = -92.06 dB. A quieter sine
    // raises the limit, as the format's noise stays where it is.
    return -(6.02 * Bits(format) + 1.76) - levelDbfs;
}

const char* ModeName(Mode mode) {
    return kModeNames[static_cast<int>(mode)];
}

const char* LatencyKindName(Latency::Kind kind) {
    switch (kind) {
    case Latency::Kind::Low:
        return "low";
    case Latency::Kind::Seconds:
        return "seconds";
    case Latency::Kind::High:
        break;
    }
    return "high";
}

std::optional<SampleFormat> ParseFormat(const std::string& text) {
    for (const FormatEntry& entry : kFormatTable) {
        if (text == entry.name) {
            return entry.format;
        }
    }
    return std::nullopt;
}

std::optional<Mode> ParseMode(const std::string& text) {
    for (const Mode mode : kModes) {
        if (text == ModeName(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::optional<Latency> ParseLatency(const std::string& text) {
    // The named kinds are tried before the number. The word "seconds" is not among them and is no
    // number either, so it gives none.
    for (const Latency named : {kLowLatency, kHighLatency}) {
        if (text == LatencyKindName(named.kind)) {
            return named;
        }
    }
    const std::optional<double> seconds = Number(text);
    if (!seconds || *seconds <= 0.0 || *seconds > 10.0) {
        return std::nullopt;
    }
    return LatencySeconds(*seconds);
}

std::optional<int> ParseChannels(const std::string& text) {
    if (text == "max") {
        // A marker, not a count: ChannelsFor replaces it once the devices' maximums are known.
        return Setting::kMaxChannels;
    }
    const std::optional<long> count = WholeNumber(text);
    if (!count || *count < 1 || *count > kChannelLimit) {
        return std::nullopt;
    }
    return static_cast<int>(*count);
}

std::optional<double> ParseRate(const std::string& text) {
    const std::optional<double> rate = Number(text);
    if (!rate || *rate < 1000.0 || *rate > 1.0e6) {
        return std::nullopt;
    }
    return rate;
}

std::optional<unsigned long> ParseFrames(const std::string& text) {
    const std::optional<long> frames = WholeNumber(text);
    // The sign is tested before the cast below, which would turn -1 into a huge unsigned count.
    // Zero passes, as it leaves the size to the library.
    if (!frames || *frames < 0 || *frames > (1L << 20)) {
        return std::nullopt;
    }
    return static_cast<unsigned long>(*frames);
}

std::string FormatChoices() {
    std::string text;
    for (const FormatEntry& entry : kFormatTable) {
        text += (text.empty() ? "" : ", ") + std::string(entry.name);
    }
    return text;
}

std::string ModeChoices() {
    std::string text;
    for (const char* name : kModeNames) {
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

int ChannelsFor(const Setting& setting, int maxOutputs, int maxInputs) {
    // Zero when either device has no channels on the side used.
    const int shared = std::clamp(std::min(maxOutputs, maxInputs), 0, kChannelLimit);
    if (setting.channels == Setting::kMaxChannels) {
        return shared;
    }
    if (setting.channels > 0) {
        // An explicit count is not limited to what the devices share: 8 between stereo devices
        // stays 8.
        return setting.channels;
    }
    return std::min(2, shared);
}

} // namespace loopback
