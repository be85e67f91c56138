// The loopback test's result as lines in the probes' style: label, tab, value, the locale's
// decimal separator.

#include "loopback/lines.h"
#include "loopback/engine.h"

#include "platform/locale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace loopback {

std::string Fixed(double value, int decimals) {
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string result(text, written.ec == std::errc() ? written.ptr : text);
    // A value that rounds to zero is shown without a sign.
    if (result.starts_with('-') && result.find_first_not_of("-0.") == std::string::npos) {
        result.erase(0, 1);
    }
    for (char& c : result) {
        if (c == '.') {
            c = platform::DecimalSeparator();
        }
    }
    return result;
}

namespace {

std::string Signed(double value, int decimals) {
    const std::string text = Fixed(value, decimals);
    return text.starts_with('-') ? text : "+" + text;
}

std::string Milliseconds(double seconds) {
    return Fixed(seconds * 1000.0, 1);
}

std::string Counted(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "-84.2 dB", or "below -120 dB" at the analysis's floor.
std::string Decibels(double value, double floor, const char* unit) {
    return (value <= floor ? "below " + Fixed(floor, 0) : Fixed(value, 1)) + " " + unit;
}

std::string ChannelLine(const ChannelResult& channel, SampleFormat format) {
    if (!channel.received) {
        return "no signal";
    }
    return Fixed(channel.levelDbfs, 1) + " dBFS, " + Fixed(channel.frequencyHz, 1) + " Hz (" +
           Signed(channel.ppm, 0) + " ppm), DC " + Fixed(channel.dc, 2) + ", crosstalk " +
           (channel.crosstalkDb ? Decibels(*channel.crosstalkDb, kRatioFloorDb, "dB")
                                : std::string("none")) +
           ", noise " +
           (channel.noiseDbfs ? Decibels(*channel.noiseDbfs, kLevelFloorDbfs, "dBFS")
                              : std::string("not measured")) +
           ", THD+N " + Decibels(channel.thdnDb, kThdnFloorDb, "dB") + " (" + FormatName(format) +
           " carries " + Fixed(FormatLimitDb(format, channel.levelDbfs), 1) + " dB)";
}

std::string GlitchesLine(const Result& result) {
    const std::vector<Glitch> glitches = MergedGlitches(result.analysis);
    if (glitches.empty()) {
        return "none";
    }
    std::string pops;
    std::string dropouts;
    long popCount = 0;
    long dropoutCount = 0;
    for (const Glitch& glitch : glitches) {
        const std::string at = Fixed(GlitchSeconds(glitch, result), 3) + " s";
        if (glitch.kind == Glitch::Kind::Pop) {
            pops += (popCount++ == 0 ? " at " : ", ") + at;
        } else {
            dropouts += (dropoutCount++ == 0 ? " at " : ", ") + at + " (" +
                        Milliseconds(GlitchLengthSeconds(glitch, result)) + " ms)";
        }
    }
    std::string line;
    if (popCount > 0) {
        line = Counted(popCount, "pop", "pops") + pops;
    }
    if (dropoutCount > 0) {
        line +=
            (line.empty() ? "" : "; ") + Counted(dropoutCount, "dropout", "dropouts") + dropouts;
    }
    return line;
}

std::string FlagsLine(const CallbackFlags& flags) {
    return std::to_string(flags.inputUnderflow) + " input underflow, " +
           std::to_string(flags.inputOverflow) + " input overflow, " +
           std::to_string(flags.outputUnderflow) + " output underflow, " +
           std::to_string(flags.outputOverflow) + " output overflow, " +
           std::to_string(flags.primingOutput) + " priming output";
}

// "1, 2 and 3"
std::string Numbers(const std::vector<int>& channels) {
    std::string text;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        text += (i == 0                     ? ""
                 : i + 1 == channels.size() ? " and "
                                            : ", ") +
                std::to_string(channels[i] + 1);
    }
    return text;
}

// "Channel 3 silent", "Channels 2 and 3 hear two outputs": `one` and `many` are the verb's forms.
std::string ChannelsFinding(const std::vector<int>& channels, const char* one, const char* many) {
    return (channels.size() == 1 ? "Channel " : "Channels ") + Numbers(channels) + " " +
           (channels.size() == 1 ? one : many);
}

std::string LatencySetting(const Result& result) {
    const Latency& latency = result.setting.latency;
    const std::string asked = " (input " + Milliseconds(result.inputLatencyAsked) + " ms, output " +
                              Milliseconds(result.outputLatencyAsked) + " ms asked)";
    switch (latency.kind) {
    case Latency::Kind::Low:
        return "low" + asked;
    case Latency::Kind::Seconds:
        return Fixed(latency.seconds, 3) + " s";
    case Latency::Kind::High:
        break;
    }
    return "high" + asked;
}

std::string FramesSetting(const Result& result) {
    if (result.setting.frames != 0) {
        return std::to_string(result.setting.frames);
    }
    const std::optional<long> chosen = ChosenFrames(result);
    return chosen ? "0 (the library chose " + std::to_string(*chosen) + ")"
                  : "0 (the library's choice)";
}

std::string ModeSetting(const Result& result) {
    std::string text = ModeName(result.mode);
    if (result.fullDuplexRefused) {
        text += " (full duplex refused)";
    }
    return text;
}

} // namespace

std::string FlagsSetting(const Setting& setting) {
    if (!setting.ditherOff && !setting.clipOff) {
        return "none";
    }
    return std::string(setting.ditherOff ? "paDitherOff" : "") +
           (setting.ditherOff && setting.clipOff ? ", " : "") +
           (setting.clipOff ? "paClipOff" : "");
}

std::string RoutingLine(const Result& result) {
    const Routing routing = RoutingOf(result.analysis, result.channels);
    std::string text;
    for (std::size_t output = 0; output < routing.heardBy.size(); ++output) {
        const std::string from = std::to_string(output + 1) + " -> ";
        if (routing.heardBy[output].empty()) {
            text += (text.empty() ? "" : ", ") + from + "none";
        }
        for (const int input : routing.heardBy[output]) {
            text += (text.empty() ? "" : ", ") + from + std::to_string(input + 1);
        }
    }
    return text;
}

std::string VerdictText(const Result& result) {
    switch (VerdictOf(result)) {
    case Verdict::Failed:
        return "The streams did not run";
    case Verdict::NoSignal:
        return "No signal received";
    case Verdict::SoundFlows:
        return "Sound flows";
    case Verdict::Findings:
        break;
    }
    const Routing routing = RoutingOf(result.analysis, result.channels);
    std::vector<std::string> findings;
    if (!routing.crossed.empty()) {
        findings.push_back("Channels crossed");
    }
    if (!routing.silent.empty()) {
        findings.push_back(ChannelsFinding(routing.silent, "silent", "silent"));
    }
    if (!routing.mixed.empty()) {
        findings.push_back(ChannelsFinding(routing.mixed, "hears two outputs", "hear two outputs"));
    }
    if (!routing.distorted.empty()) {
        findings.push_back("Distorted");
    }
    if (const std::size_t glitches = MergedGlitches(result.analysis).size(); glitches > 0) {
        findings.push_back("Glitches found: " + std::to_string(glitches));
    }
    std::string text;
    for (const std::string& finding : findings) {
        text += (text.empty() ? "" : "; ") + finding;
    }
    return text;
}

std::optional<double> MeasuredLatencyMs(const Result& result) {
    if (const auto latency = result.analysis.latencyFrames) {
        return static_cast<double>(*latency) / result.sampleRate * 1000.0;
    }
    return std::nullopt;
}

std::optional<double> ReportedLatencyMs(const Result& result) {
    if (!result.streamInfo) {
        return std::nullopt;
    }
    return (result.reportedInputLatency + result.reportedOutputLatency) * 1000.0;
}

std::optional<long> ChosenFrames(const Result& result) {
    if (result.setting.frames != 0 || result.callbackFrames <= 0 || result.mode == Mode::Blocking) {
        return std::nullopt;
    }
    return result.callbackFrames;
}

double GlitchSeconds(const Glitch& glitch, const Result& result) {
    return static_cast<double>(glitch.frame) / result.sampleRate;
}

double GlitchLengthSeconds(const Glitch& glitch, const Result& result) {
    return static_cast<double>(glitch.frames) / result.sampleRate;
}

std::optional<double> LoudestLevelDbfs(const Result& result) {
    std::optional<double> loudest;
    for (const ChannelResult& channel : result.analysis.channels) {
        if (channel.received) {
            loudest = std::max(loudest.value_or(channel.levelDbfs), channel.levelDbfs);
        }
    }
    return loudest;
}

std::string MeasuredLatency(const Result& result) {
    if (const std::optional<double> ms = MeasuredLatencyMs(result)) {
        return Fixed(*ms, 1) + " ms (" + std::to_string(*result.analysis.latencyFrames) +
               " frames)";
    }
    return "not measured";
}

std::string ReportedLatency(const Result& result) {
    if (const std::optional<double> ms = ReportedLatencyMs(result)) {
        return Fixed(*ms, 1) + " ms (input " + Milliseconds(result.reportedInputLatency) +
               " + output " + Milliseconds(result.reportedOutputLatency) + ")";
    }
    return "not reported";
}

std::vector<std::string> Lines(const Result& result) {
    std::vector<std::string> lines = {"*** Loopback test ***",
                                      "Output:\t" + DeviceLabel(result.output),
                                      "Input:\t" + DeviceLabel(result.input)};
    lines.push_back("Format:\t" + std::string(FormatName(result.setting.format)));
    if (result.sampleRate > 0.0) {
        lines.push_back("Sample rate:\t" + Fixed(result.sampleRate, 0));
    }
    if (result.channels > 0) {
        lines.push_back("Frames per buffer:\t" + FramesSetting(result));
        lines.push_back("Channels:\t" + std::to_string(result.channels));
        lines.push_back("Latency:\t" + LatencySetting(result));
        lines.push_back("Mode:\t" + ModeSetting(result));
        lines.push_back("Flags:\t" + FlagsSetting(result.setting));
    }
    if (!result.failure.empty()) {
        lines.push_back(result.failure);
        lines.push_back("Verdict:\t" + VerdictText(result));
        return lines;
    }
    lines.push_back("Reported latency:\t" + ReportedLatency(result));
    lines.push_back("Measured latency:\t" + MeasuredLatency(result));
    for (std::size_t c = 0; c < result.analysis.channels.size(); ++c) {
        lines.push_back("Channel " + std::to_string(c + 1) + ":\t" +
                        ChannelLine(result.analysis.channels[c], result.setting.format));
    }
    lines.push_back("Routing:\t" + RoutingLine(result));
    lines.push_back("Glitches:\t" + GlitchesLine(result));
    lines.push_back("Callback flags:\t" + FlagsLine(result.flags));
    if (result.interrupted) {
        lines.push_back("Interrupted:\tthe recording is incomplete");
    }
    lines.push_back("Verdict:\t" + VerdictText(result));
    return lines;
}

std::string Summary(const Result& result) {
    std::string text = VerdictText(result);
    if (const std::optional<double> ms = MeasuredLatencyMs(result)) {
        text += ", " + Fixed(*ms, 1) + " ms";
    }
    if (const std::optional<double> loudest = LoudestLevelDbfs(result)) {
        text += ", " + Fixed(*loudest, 1) + " dBFS";
    }
    return text;
}

} // namespace loopback
