// The loopback test's texts in the probes' style: label, tab, value, the locale's decimal
// separator.

#include "loopback/lines.h"

#include "loopback/matrix.h"
#include "outputlog/valuetext.h"
#include "platform/locale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace loopback {

// Converts with std::to_chars, which ignores the locale and writes a '.', and only at the end
// swaps in the locale's separator. All numbers with decimals in these texts come through here, so
// the separator has one place to change.
std::string Fixed(double value, int decimals) {
    char text[64];
    // A very large value can need more than 64 characters in fixed notation; to_chars then reports
    // an error and the result below is an empty string, not a cut-off number.
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string result(text, written.ec == std::errc() ? written.ptr : text);
    // A value that rounds to zero is shown without a sign.
    if (result.starts_with('-') && result.find_first_not_of("-0.") == std::string::npos) {
        // -0.04 at one decimal is written "-0.0": nothing but '-', '0' and '.' remains, so the
        // sign goes. This has to precede the separator swap, because "-0,0" would fail that test
        // and keep its sign.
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

// Decides on the rounded text, not on the value: -0.3 at no decimals comes back from Fixed as "0"
// and is shown as "+0", so "-0" can't appear.
std::string Signed(double value, int decimals) {
    const std::string text = Fixed(value, decimals);
    return text.starts_with('-') ? text : "+" + text;
}

// Takes seconds and returns the bare number, 0.0213 giving "21.3"; the callers add the unit or
// leave it out.
std::string Milliseconds(double seconds) {
    return Fixed(seconds * 1000.0, 1);
}

std::string Counted(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "-84.2 dB", or "below -120 dB" at the analysis's floor.
std::string Decibels(double value, double floor, const char* unit) {
    // A value equal to the floor also reads as "below", since the analysis can't tell how far
    // under it the true figure lies. With a floor of -120, -120.0 gives "below -120 dB" and -119.9
    // gives "-119.9 dB".
    return (value <= floor ? "below " + Fixed(floor, 0) : Fixed(value, 1)) + " " + unit;
}

std::string ChannelLine(const ChannelResult& channel, SampleFormat format) {
    // Without a received signal the other figures of the channel mean nothing, so none is printed.
    if (!channel.received) {
        return "no signal";
    }
    // Crosstalk and noise are optional and are dereferenced only once tested. The bracket after
    // THD+N puts the format's own limit at this channel's level beside the measured figure, so a
    // reader can tell a coarse format from real distortion.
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

// Sorts the glitches by kind in one pass, keeping their order within each kind, and puts the
// counts in front afterwards. Two pops and a dropout might read "2 pops at 0.512 s, 1.034 s; 1
// dropout at 1.500 s (21.3 ms)".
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
            // The post-increment both counts the pop and picks the separator: the old count is 0
            // just for the first one, which gets " at "; later ones get a comma.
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
        // The "; " is needed only when pops came first; with dropouts alone the line starts at
        // their count.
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
        // Channels are zero-based inside and one-based in the text. The test for the first entry
        // must come before the test for the last: a lone channel is both, and would otherwise read
        // " and 1".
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

// A default latency with what it came to for the devices; seconds as asked.
std::string LatencySetting(const Result& result) {
    const Latency& latency = result.setting.latency;
    // A latency asked in seconds is already a figure, while a default is only a name, so the
    // seconds it stood for on each device are added for it alone.
    if (latency.kind == Latency::Kind::Seconds) {
        return LatencyText(latency);
    }
    return LatencyText(latency) + " (input " + Milliseconds(result.inputLatencyAsked) +
           " ms, output " + Milliseconds(result.outputLatencyAsked) + " ms asked)";
}

std::string FramesSetting(const Result& result) {
    // 0 leaves the buffer size to the library; what it settled on is shown if ChosenFrames knows
    // it, for example "0 (the library chose 512)".
    if (result.setting.frames != 0) {
        return std::to_string(result.setting.frames);
    }
    const std::optional<long> chosen = ChosenFrames(result);
    return chosen ? "0 (the library chose " + std::to_string(*chosen) + ")"
                  : "0 (the library's choice)";
}

std::string ModeSetting(const Result& result) {
    // Names the result's mode, not the setting's, which may be unset; the addition explains why a
    // run did not use one full-duplex stream.
    std::string text = ModeName(result.mode);
    if (result.fullDuplexRefused) {
        text += " (full duplex refused)";
    }
    return text;
}

} // namespace

// Three decimals give whole milliseconds, 0.05 becoming "0.050 s". The other kinds have no seconds
// to show, only their name.
std::string LatencyText(const Latency& latency) {
    return latency.kind == Latency::Kind::Seconds ? Fixed(latency.seconds, 3) + " s"
                                                  : LatencyKindName(latency.kind);
}

std::string FlagsSetting(const Setting& setting) {
    if (!setting.ditherOff && !setting.clipOff) {
        return "none";
    }
    // The first operand must be a std::string: a sum of bare literals would be pointer arithmetic
    // and not compile. Both flags give "paDitherOff, paClipOff".
    return std::string(setting.ditherOff ? "paDitherOff" : "") +
           (setting.ditherOff && setting.clipOff ? ", " : "") +
           (setting.clipOff ? "paClipOff" : "");
}

// Lists one pair for each output channel and input channel that hears it, counted from 1. With
// heardBy {{0, 1}, {}} the text is "1 -> 1, 1 -> 2, 2 -> none".
std::string RoutingLine(const Result& result) {
    const Routing routing = RoutingOf(result.analysis, result.channels);
    std::string text;
    for (std::size_t output = 0; output < routing.heardBy.size(); ++output) {
        const std::string from = std::to_string(output + 1) + " -> ";
        // An output that nobody hears is named explicitly; the loop below would run zero times for
        // it and drop it from the line.
        if (routing.heardBy[output].empty()) {
            text += (text.empty() ? "" : ", ") + from + "none";
        }
        for (const int input : routing.heardBy[output]) {
            text += (text.empty() ? "" : ", ") + from + std::to_string(input + 1);
        }
    }
    return text;
}

std::string StepName(Failure::Step step) {
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when a step is added. Until it gets a case, a new step would be reported as Pa_OpenStream.
    switch (step) {
    case Failure::Step::SampleRate:
        return "Sample rate";
    case Failure::Step::Channels:
        return "Channels";
    case Failure::Step::GetDeviceInfo:
        return "Pa_GetDeviceInfo";
    case Failure::Step::StartStream:
        return "Pa_StartStream";
    case Failure::Step::ReadStream:
        return "Pa_ReadStream";
    case Failure::Step::WriteStream:
        return "Pa_WriteStream";
    case Failure::Step::GetStreamWriteAvailable:
        return "Pa_GetStreamWriteAvailable";
    case Failure::Step::OpenStream:
        break;
    }
    return "Pa_OpenStream";
}

// For a library error the text is the one stored with the failure; the other reasons are worded
// here. The step is not part of it, so FailureLine and RowOf put StepName in front.
std::string FailureText(const Failure& failure) {
    switch (failure.reason) {
    case Failure::Reason::RateOutOfRange:
        return patests::FloatText(failure.rate);
    case Failure::Reason::NoChannels:
        return "the devices have no channels to test";
    case Failure::Reason::NoDeviceRecord:
        return "no device record";
    case Failure::Reason::NotBesideTheOthers:
        return "not beside the others";
    case Failure::Reason::LibraryError:
        break;
    }
    return failure.libraryText;
}

std::string FailureLine(const Failure& failure) {
    return StepName(failure.step) + ":\t" + FailureText(failure);
}

// VerdictOf alone decides the class of the result; the first three have a fixed sentence. For
// findings the text is rebuilt from the routing and the merged glitches, so a new kind of finding
// in VerdictOf needs a branch here too, or a result with only that finding gets an empty verdict.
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
    // Several findings can hold at once and are joined in this order. Channel index 2 silent and
    // three glitches give "Channel 3 silent; Glitches found: 3".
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
    // Counts merged glitches, as GlitchesLine and RowOf do, so that the verdict and the figures
    // beside it agree.
    if (const std::size_t glitches = MergedGlitches(result.analysis).size(); glitches > 0) {
        findings.push_back("Glitches found: " + std::to_string(glitches));
    }
    std::string text;
    for (const std::string& finding : findings) {
        text += (text.empty() ? "" : "; ") + finding;
    }
    return text;
}

// Frames over the sample rate, in milliseconds: 1024 frames at 48000 Hz are 21.3 ms. An empty
// optional means that no latency was found, which the callers must keep apart from a latency of 0.
// The rate must not be zero once latencyFrames is set.
std::optional<double> MeasuredLatencyMs(const Result& result) {
    if (const auto latency = result.analysis.latencyFrames) {
        return static_cast<double>(*latency) / result.sampleRate * 1000.0;
    }
    return std::nullopt;
}

// The sum of both directions, since the measured latency it is compared with covers the way out
// and back in. Without stream info the two fields hold no report and must not be read as 0 ms.
std::optional<double> ReportedLatencyMs(const Result& result) {
    if (!result.streamInfo) {
        return std::nullopt;
    }
    return (result.reportedInputLatency + result.reportedOutputLatency) * 1000.0;
}

std::optional<long> ChosenFrames(const Result& result) {
    // Only a size the library picked itself counts: not one the setting asked for, not a run where
    // no callback size was recorded, and not blocking mode.
    if (result.setting.frames != 0 || result.callbackFrames <= 0 || result.mode == Mode::Blocking) {
        return std::nullopt;
    }
    return result.callbackFrames;
}

// `frame` is the position and `frames` in GlitchLengthSeconds the length; the two are easily
// swapped. Both need a result whose sample rate is set.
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
            // The first received channel is compared with itself. Starting from 0.0 instead would
            // beat every level below full scale, so -20 and -12 would give 0 and not -12. If no
            // channel received anything, the optional stays empty.
            loudest = std::max(loudest.value_or(channel.levelDbfs), channel.levelDbfs);
        }
    }
    return loudest;
}

std::string MeasuredLatency(const Result& result) {
    if (const std::optional<double> ms = MeasuredLatencyMs(result)) {
        // latencyFrames can be dereferenced here because MeasuredLatencyMs returns a value only
        // when it is set.
        return Fixed(*ms, 1) + " ms (" + std::to_string(*result.analysis.latencyFrames) +
               " frames)";
    }
    return "not measured";
}

std::string ReportedLatency(const Result& result) {
    if (const std::optional<double> ms = ReportedLatencyMs(result)) {
        // The sum and its parts are rounded separately, so they may differ in the last digit:
        // 10.04 and 10.04 ms read "20.1 ms (input 10.0 + output 10.0)".
        return Fixed(*ms, 1) + " ms (input " + Milliseconds(result.reportedInputLatency) +
               " + output " + Milliseconds(result.reportedOutputLatency) + ")";
    }
    return "not reported";
}

// Builds the full report in a fixed order, each line a label, a tab and a value. The verdict is
// the last line on both ways out.
std::vector<std::string> Lines(const Result& result) {
    std::vector<std::string> lines = {"*** Loopback test ***",
                                      "Output:\t" + DeviceLabel(result.output),
                                      "Input:\t" + DeviceLabel(result.input)};
    lines.push_back("Format:\t" + std::string(FormatName(result.setting.format)));
    // A run can fail before its rate or its channel count is settled; both are then 0, and the
    // lines that depend on them are left out instead of showing zeros.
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
    // After a failure there is no analysis to show, so the report stops at the failing step and
    // the verdict.
    if (result.failure) {
        lines.push_back(FailureLine(*result.failure));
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
    // An interrupted run still shows what was analysed; this line warns that the figures and the
    // verdict rest on a shorter recording.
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

namespace {

// The worst of the received channels: the lowest level, the highest THD+N.
struct Worst {
    // While this is false the other two fields are mere starting values and must not be shown.
    bool any = false;
    double levelDbfs = 0.0;
    double thdnDb = kThdnFloorDb;
};

// The two figures are gathered independently and may come from different channels: -12 dBFS with
// THD+N -60 dB and -20 dBFS with -80 dB give -20 and -60.
Worst WorstOf(const Analysis& analysis) {
    Worst worst;
    for (const ChannelResult& channel : analysis.channels) {
        if (channel.received) {
            // The first received channel replaces the starting 0.0 outright. THD+N below needs no
            // such case, because it starts at the analysis's floor and can only rise.
            worst.levelDbfs =
                worst.any ? std::min(worst.levelDbfs, channel.levelDbfs) : channel.levelDbfs;
            worst.thdnDb = std::max(worst.thdnDb, channel.thdnDb);
            worst.any = true;
        }
    }
    return worst;
}

std::string ChannelsKept(const Setting& base) {
    // Tested before the number, so that this special value reads "max". What is left and not
    // positive means the default choice of channels.
    if (base.channels == Setting::kMaxChannels) {
        return "max";
    }
    return base.channels > 0 ? std::to_string(base.channels) : "2, or 1 where a device has one";
}

} // namespace

// Names a setting by what tells the rows of a matrix apart. Channels and latency are missing
// because MatrixHeading gives them once for all rows.
std::string SettingLabel(const Result& result) {
    const Setting& setting = result.setting;
    std::string label = FormatName(setting.format);
    if (setting.ditherOff || setting.clipOff) {
        label += " (" + FlagsSetting(setting) + ")";
    }
    // The rate the run used comes first, then the rate asked for; a run that never settled one,
    // with none asked for, is labelled "default rate".
    const double rate = result.sampleRate > 0.0 ? result.sampleRate : setting.rate;
    // The mode asked for wins over the mode of the result, the reverse of ModeSetting: the label
    // says which setting was tried. Only a setting without a mode falls back to the result's.
    return label + ", " + (rate > 0.0 ? Fixed(rate, 0) + " Hz" : std::string("default rate")) +
           ", " + std::to_string(setting.frames) + " frames, " +
           ModeName(setting.mode.value_or(result.mode));
}

// Fills both the numbers and their texts, so that a row can be compared as well as printed by
// LineOf. A refused or failed run returns early with its figures untouched.
MatrixRow RowOf(const Result& result) {
    MatrixRow row;
    row.setting = SettingLabel(result);
    // Must come before the failure test: a refused result may carry a failure too, and would then
    // be shown as a run that broke.
    if (result.refused) {
        row.verdict = "refused: " + (result.failure ? FailureText(*result.failure) : "");
        return row;
    }
    if (result.failure) {
        row.verdict = StepName(result.failure->step) + ": " + FailureText(*result.failure) + ": " +
                      VerdictText(result);
        return row;
    }
    row.measuredMs = MeasuredLatencyMs(result);
    row.measured = row.measuredMs ? MeasuredLatency(result) + " measured" : "latency not measured";
    row.reportedMs = ReportedLatencyMs(result);
    row.reported =
        row.reportedMs ? Fixed(*row.reportedMs, 1) + " ms reported" : "latency not reported";
    // With no channel received, the level and THD+N texts stay empty and LineOf skips them.
    if (const Worst worst = WorstOf(result.analysis); worst.any) {
        row.levelDbfs = worst.levelDbfs;
        row.thdnDb = worst.thdnDb;
        row.level = Fixed(worst.levelDbfs, 1) + " dBFS";
        row.thdn = "THD+N " + Fixed(worst.thdnDb, 1) + " dB";
    }
    row.glitchCount = static_cast<long>(MergedGlitches(result.analysis).size());
    row.glitches =
        std::to_string(row.glitchCount) + (row.glitchCount == 1 ? " glitch" : " glitches");
    row.flagCount = result.flags.Total();
    row.flags = std::to_string(row.flagCount) + (row.flagCount == 1 ? " flag" : " flags");
    row.interrupted = result.interrupted;
    row.verdict = VerdictText(result);
    return row;
}

// Joins the row's texts to "setting:\tfigures: verdict". Empty ones leave no stray comma, and a
// row without any is just the setting and its verdict.
std::string LineOf(const MatrixRow& row) {
    std::string figures;
    for (const std::string* figure :
         {&row.measured, &row.reported, &row.level, &row.thdn, &row.glitches, &row.flags}) {
        if (!figure->empty()) {
            figures += (figures.empty() ? "" : ", ") + *figure;
        }
    }
    // The leading comma relies on RowOf, which sets this flag only after filling the measured,
    // reported, glitch and flag texts, so there is a figure before it.
    if (row.interrupted) {
        figures += ", interrupted";
    }
    return row.setting + ":\t" + (figures.empty() ? "" : figures + ": ") + row.verdict;
}

std::string MatrixLine(const Result& result) {
    return LineOf(RowOf(result));
}

std::vector<std::string> MatrixHeading(const Endpoint& output, const Endpoint& input,
                                       const Setting& base) {
    // The latency appears as asked, without the per-device values of LatencySetting, since those
    // belong to a single run and this heading is made without a result.
    return {"*** Loopback matrix ***", "Output:\t" + DeviceLabel(output),
            "Input:\t" + DeviceLabel(input), "Channels:\t" + ChannelsKept(base),
            "Latency:\t" + LatencyText(base.latency)};
}

// Condenses the counts to one line, such as "3 of 5 settings: sound flows; 1 refused by the
// library; failed: " and the failed entries. Refusals are kept apart from failures, and either
// part disappears when it is empty.
std::string MatrixSummary(const std::vector<Result>& results) {
    const MatrixCounts counts = CountsOf(results);
    std::string text = std::to_string(counts.flowing) + " of " + std::to_string(counts.run) +
                       (counts.run == 1 ? " setting" : " settings") + ": sound flows";
    if (counts.refused > 0) {
        text += "; " + std::to_string(counts.refused) + " refused by the library";
    }
    for (std::size_t i = 0; i < counts.failed.size(); ++i) {
        // Only the first entry carries the "failed" label; the others follow after a semicolon.
        text += (i == 0 ? "; failed: " : "; ") + counts.failed[i];
    }
    return text;
}

std::string StoppedText(std::size_t notRun) {
    return "the library no longer takes the base setting; " + std::to_string(notRun) +
           (notRun == 1 ? " setting not run" : " settings not run");
}

// The stop line appears only if settings were left out, and stands before the summary so that the
// reader knows the counts cover part of the matrix.
std::vector<std::string> MatrixEnd(const std::vector<Result>& results, std::size_t notRun) {
    std::vector<std::string> lines;
    if (notRun > 0) {
        lines.push_back("Stopped:\t" + StoppedText(notRun));
    }
    lines.push_back("Summary:\t" + MatrixSummary(results));
    return lines;
}

std::string ScanHeading() {
    return "*** Loopback scan ***";
}

// The input comes from the result and the output from the caller, so the caller must pass the
// output that this result was recorded from.
std::string ScanPairLine(const Endpoint& output, const Result& result) {
    return DeviceLabel(output) + " -> " + DeviceLabel(result.input) + ":\t" + Summary(result);
}

std::string ScanUnheardLine(const Endpoint& output) {
    return DeviceLabel(output) + ":\theard by no input";
}

// The wording without a label; ScanStoppedLine adds the label and the tab. ScanVerdictText and
// ScanVerdictLine are split in the same way.
std::string ScanStoppedText(std::size_t notScanned) {
    return "the library no longer takes the setting; " + std::to_string(notScanned) +
           (notScanned == 1 ? " output not scanned" : " outputs not scanned");
}

std::string ScanStoppedLine(std::size_t notScanned) {
    return "Stopped:\t" + ScanStoppedText(notScanned);
}

// Zero gets a sentence of its own, and one takes the singular: "No pair hears", "1 pair hears", "2
// pairs hear".
std::string ScanVerdictText(int pairs) {
    return pairs > 0 ? std::to_string(pairs) + (pairs == 1 ? " pair hears" : " pairs hear")
                     : std::string("No pair hears");
}

std::string ScanVerdictLine(int pairs) {
    return "Verdict:\t" + ScanVerdictText(pairs);
}

std::string ScanInterruptedLine() {
    return "*** Scan interrupted ***";
}

std::string DefaultSourceHint() {
    return "Hint:\tthe input was the default source; --monitor records what the sink plays";
}

// Unlike DefaultSourceHint, this one can name the monitor device, so the reader sees which input
// --monitor would take.
std::string MonitorDeviceHint(const Endpoint& monitor) {
    return "Hint:\tthe input was not the output's monitor; --monitor records " +
           DeviceLabel(monitor);
}

std::string ScanDefaultSourceHint() {
    return "Hint:\tlibpulse's inputs recorded the default source; --monitor records what the "
           "sink plays";
}

} // namespace loopback
