#include "loopback/matrix.h"

#include "diagnostics/formatinfo.h"
#include "loopback/lines.h"
#include "outputlog/outputlog.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace loopback {
namespace {

constexpr unsigned long kBufferSizes[] = {0, 16, 32, 64, 128, 256, 512, 1024, 2048};

void Add(std::vector<Setting>& settings, const Setting& setting) {
    if (std::find(settings.begin(), settings.end(), setting) == settings.end()) {
        settings.push_back(setting);
    }
}

// The worst of the received channels: the lowest level, the highest THD+N.
struct Worst {
    bool any = false;
    double levelDbfs = 0.0;
    double thdnDb = kThdnFloorDb;
};

Worst WorstOf(const Analysis& analysis) {
    Worst worst;
    for (const ChannelResult& channel : analysis.channels) {
        if (channel.received) {
            worst.levelDbfs =
                worst.any ? std::min(worst.levelDbfs, channel.levelDbfs) : channel.levelDbfs;
            worst.thdnDb = std::max(worst.thdnDb, channel.thdnDb);
            worst.any = true;
        }
    }
    return worst;
}

// The library's text of a failure line "Pa_OpenStream:\tInvalid sample rate".
std::string FailureText(const std::string& failure) {
    const std::size_t tab = failure.find('\t');
    return tab == std::string::npos ? failure : failure.substr(tab + 1);
}

std::string LatencyName(const Latency& latency) {
    switch (latency.kind) {
    case Latency::Kind::Low:
        return "low";
    case Latency::Kind::Seconds:
        return Fixed(latency.seconds, 3) + " s";
    case Latency::Kind::High:
        break;
    }
    return "high";
}

// By bits: the library's default rate may be any value at all.
bool SameRate(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

} // namespace

std::vector<Setting> MatrixSettings(const Setting& base, double defaultRate) {
    std::vector<Setting> settings;
    Add(settings, base);
    for (const SampleFormat format : kFormats) {
        for (const bool ditherOff : {false, true}) {
            Setting setting = base;
            setting.format = format;
            setting.ditherOff = ditherOff;
            Add(settings, setting);
        }
    }
    for (const double rate : patests::SampleRates) {
        Setting setting = base;
        // The default rate is the base's own.
        setting.rate = SameRate(rate, defaultRate) && base.rate == 0.0 ? 0.0 : rate;
        Add(settings, setting);
    }
    for (const unsigned long frames : kBufferSizes) {
        Setting setting = base;
        setting.frames = frames;
        Add(settings, setting);
    }
    for (const Mode mode : kModes) {
        Setting setting = base;
        // The base's own mode when it leaves the choice open and duplex is what it gets.
        setting.mode = mode == Mode::Duplex && !base.mode ? std::nullopt : std::optional(mode);
        Add(settings, setting);
    }
    return settings;
}

bool Passed(const Result& result) {
    return result.refused || VerdictOf(result) == Verdict::SoundFlows;
}

std::string SettingLabel(const Result& result) {
    const Setting& setting = result.setting;
    std::string label = FormatName(setting.format);
    if (setting.ditherOff || setting.clipOff) {
        label += " (" + FlagsSetting(setting) + ")";
    }
    const double rate = result.sampleRate > 0.0 ? result.sampleRate : setting.rate;
    return label + ", " + (rate > 0.0 ? Fixed(rate, 0) + " Hz" : std::string("default rate")) +
           ", " + std::to_string(setting.frames) + " frames, " +
           ModeName(setting.mode.value_or(result.mode));
}

MatrixRow RowOf(const Result& result) {
    MatrixRow row;
    row.setting = SettingLabel(result);
    if (result.refused) {
        row.verdict = "refused: " + FailureText(result.failure);
        return row;
    }
    if (!result.failure.empty()) {
        row.verdict = result.failure.substr(0, result.failure.find('\t')) + " " +
                      FailureText(result.failure) + ": " + VerdictText(result);
        return row;
    }
    row.measuredMs = MeasuredLatencyMs(result);
    row.measured = row.measuredMs ? MeasuredLatency(result) + " measured" : "latency not measured";
    row.reportedMs = ReportedLatencyMs(result);
    row.reported =
        row.reportedMs ? Fixed(*row.reportedMs, 1) + " ms reported" : "latency not reported";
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

std::string LineOf(const MatrixRow& row) {
    std::string figures;
    for (const std::string* figure :
         {&row.measured, &row.reported, &row.level, &row.thdn, &row.glitches, &row.flags}) {
        if (!figure->empty()) {
            figures += (figures.empty() ? "" : ", ") + *figure;
        }
    }
    if (row.interrupted) {
        figures += ", interrupted";
    }
    return row.setting + ":\t" + (figures.empty() ? "" : figures + ": ") + row.verdict;
}

std::string MatrixLine(const Result& result) {
    return LineOf(RowOf(result));
}

MatrixCounts CountsOf(const std::vector<Result>& results) {
    MatrixCounts counts;
    for (const Result& result : results) {
        if (result.refused) {
            ++counts.refused;
        } else if (Passed(result)) {
            ++counts.flowing;
        } else {
            counts.failed.push_back(SettingLabel(result));
        }
    }
    counts.run = static_cast<long>(results.size()) - counts.refused;
    return counts;
}

std::string MatrixSummary(const std::vector<Result>& results) {
    const MatrixCounts counts = CountsOf(results);
    std::string text = std::to_string(counts.flowing) + " of " + std::to_string(counts.run) +
                       (counts.run == 1 ? " setting" : " settings") + ": sound flows";
    if (counts.refused > 0) {
        text += "; " + std::to_string(counts.refused) + " refused by the library";
    }
    for (std::size_t i = 0; i < counts.failed.size(); ++i) {
        text += (i == 0 ? "; failed: " : "; ") + counts.failed[i];
    }
    return text;
}

std::string StoppedText(std::size_t notRun) {
    return "the library no longer takes the base setting; " + std::to_string(notRun) +
           (notRun == 1 ? " setting not run" : " settings not run");
}

// A failure that is neither the library's refusal nor the user's interruption.
bool Failed(const Result& result) {
    return !result.refused && !result.interrupted && !result.failure.empty();
}

std::vector<Result> RunMatrix(const Endpoint& output, const Endpoint& input, const Setting& base,
                              const RowDone& row, std::size_t* notRun) {
    std::vector<Result> results;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(output.device);
    const double defaultRate = info != nullptr ? info->defaultSampleRate : 0.0;
    KeepAwake awake(input);
    awake.WaitUntilAwake(2500);
    const std::vector<Setting> settings = MatrixSettings(base, defaultRate);
    for (const Setting& setting : settings) {
        results.push_back(Run(output, input, setting));
        // A device that cannot be opened twice: the runs need it more.
        if (results.back().error == paDeviceUnavailable && awake.Running()) {
            awake.Close();
            results.back() = Run(output, input, setting);
        }
        if (row) {
            row(results.back());
        }
        if (results.back().interrupted) {
            break;
        }
        if (Failed(results.back()) && !StillAccepted(output, input, base)) {
            if (notRun != nullptr) {
                *notRun = settings.size() - results.size();
            }
            break;
        }
    }
    return results;
}

std::vector<std::string> MatrixHeading(const Endpoint& output, const Endpoint& input,
                                       const Setting& base) {
    return {"*** Loopback matrix ***", "Output:\t" + DeviceLabel(output),
            "Input:\t" + DeviceLabel(input),
            "Channels:\t" + (base.channels == Setting::kMaxChannels ? std::string("max")
                             : base.channels > 0                    ? std::to_string(base.channels)
                                                 : std::string("2, or 1 where a device has one")),
            "Latency:\t" + LatencyName(base.latency)};
}

std::vector<Result> WriteMatrix(const Endpoint& output, const Endpoint& input, const Setting& base,
                                const RowDone& row, std::size_t* notRunOut) {
    for (const std::string& line : MatrixHeading(output, input, base)) {
        patests::WriteLine(line);
    }
    std::size_t notRun = 0;
    std::vector<Result> results = RunMatrix(
        output, input, base,
        [&row](const Result& result) {
            patests::WriteLine(MatrixLine(result));
            if (row) {
                row(result);
            }
        },
        &notRun);
    if (notRun > 0) {
        patests::WriteLine("Stopped:\t" + StoppedText(notRun));
    }
    if (notRunOut != nullptr) {
        *notRunOut = notRun;
    }
    patests::WriteLine("Summary:\t" + MatrixSummary(results));
    return results;
}

} // namespace loopback
