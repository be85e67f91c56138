// The loopback test's result as lines in the probes' style: label, tab, value, the locale's
// decimal separator.

#include "loopback/engine.h"

#include "platform/locale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace loopback {
namespace {

// Fixed-point text of a finite value with the user's separator; figures of the analysis are
// finite by construction.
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

std::string Signed(double value, int decimals) {
    const std::string text = Fixed(value, decimals);
    return text.starts_with('-') ? text : "+" + text;
}

std::string Milliseconds(double seconds) {
    return Fixed(seconds * 1000.0, 1);
}

std::string Device(const Endpoint& device) {
    return "[" + std::to_string(device.index) + "] " + device.name;
}

std::string Counted(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ChannelLine(const ChannelResult& channel) {
    if (!channel.received) {
        return "no signal";
    }
    return Fixed(channel.levelDbfs, 1) + " dBFS, " + Fixed(channel.frequencyHz, 1) + " Hz (" +
           Signed(channel.ppm, 0) + " ppm), DC " + Fixed(channel.dc, 2);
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
        const std::string at =
            Fixed(static_cast<double>(glitch.frame) / result.sampleRate, 3) + " s";
        if (glitch.kind == Glitch::Kind::Pop) {
            pops += (popCount++ == 0 ? " at " : ", ") + at;
        } else {
            dropouts += (dropoutCount++ == 0 ? " at " : ", ") + at + " (" +
                        Milliseconds(static_cast<double>(glitch.frames) / result.sampleRate) +
                        " ms)";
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

std::string VerdictLine(const Result& result) {
    switch (VerdictOf(result)) {
    case Verdict::SoundFlows:
        return "Sound flows";
    case Verdict::NoSignal:
        return "No signal received";
    case Verdict::Glitches:
        return "Glitches found: " + std::to_string(MergedGlitches(result.analysis).size());
    case Verdict::Failed:
        break;
    }
    return "The streams did not run";
}

} // namespace

std::vector<std::string> Lines(const Result& result) {
    std::vector<std::string> lines = {"*** Loopback test ***", "Output:\t" + Device(result.output),
                                      "Input:\t" + Device(result.input)};
    if (!result.failure.empty()) {
        lines.push_back(result.failure);
        lines.push_back("Verdict:\t" + VerdictLine(result));
        return lines;
    }
    lines.push_back("Sample rate:\t" + Fixed(result.sampleRate, 0));
    if (result.streamInfo) {
        lines.push_back("Reported latency:\t" +
                        Milliseconds(result.reportedInputLatency + result.reportedOutputLatency) +
                        " ms (input " + Milliseconds(result.reportedInputLatency) + " + output " +
                        Milliseconds(result.reportedOutputLatency) + ")");
    } else {
        lines.push_back("Reported latency:\tnot reported");
    }
    if (const auto latency = result.analysis.latencyFrames) {
        lines.push_back("Measured latency:\t" +
                        Milliseconds(static_cast<double>(*latency) / result.sampleRate) + " ms (" +
                        std::to_string(*latency) + " frames)");
    } else {
        lines.push_back("Measured latency:\tnot measured");
    }
    for (std::size_t c = 0; c < result.analysis.channels.size(); ++c) {
        lines.push_back("Channel " + std::to_string(c + 1) + ":\t" +
                        ChannelLine(result.analysis.channels[c]));
    }
    lines.push_back("Glitches:\t" + GlitchesLine(result));
    lines.push_back("Callback flags:\t" + FlagsLine(result.flags));
    if (result.interrupted) {
        lines.push_back("Interrupted:\tthe recording is incomplete");
    }
    lines.push_back("Verdict:\t" + VerdictLine(result));
    return lines;
}

} // namespace loopback

namespace loopback {

std::string Summary(const Result& result) {
    std::string text = VerdictLine(result);
    if (const auto latency = result.analysis.latencyFrames) {
        text += ", " + Milliseconds(static_cast<double>(*latency) / result.sampleRate) + " ms";
    }
    double loudest = -1.0e9;
    for (const ChannelResult& channel : result.analysis.channels) {
        if (channel.received) {
            loudest = std::max(loudest, channel.levelDbfs);
        }
    }
    if (loudest > -1.0e9) {
        text += ", " + Fixed(loudest, 1) + " dBFS";
    }
    return text;
}

} // namespace loopback
