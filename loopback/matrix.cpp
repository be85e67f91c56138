/*
 * Builds the list of settings that vary one axis at a time from a base, runs each between two
 * devices and sorts the results into flowing, refused and failed. MatrixSettings puts the base
 * first, so RunMatrix tries it before any variation. Each result goes to the caller's callback
 * once it is final, and the loop ends early on an interruption or when a failure turns out to
 * affect the base setting too.
 */
#include "loopback/matrix.h"

#include "diagnostics/formatinfo.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace loopback {
namespace {

// Keeps the first of equal settings, so a variation that lands on the base again adds no second
// run.
void Add(std::vector<Setting>& settings, const Setting& setting) {
    if (std::find(settings.begin(), settings.end(), setting) == settings.end()) {
        settings.push_back(setting);
    }
}

// By bits: the library's default rate may be any value at all.
bool SameRate(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A failure that is neither the library's refusal nor the user's interruption.
bool Failed(const Result& result) {
    return !result.refused && !result.interrupted && result.failure;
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
        // With a base rate of 0.0 and a default of 48000, the entry 48000 becomes 0.0, equals the
        // base and is dropped by Add; with a base rate of 44100 it stays an explicit 48000.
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

MatrixCounts CountsOf(const std::vector<Result>& results) {
    MatrixCounts counts;
    for (const Result& result : results) {
        // Refusals are taken out first because Passed is true for them as well. Of 10 results with
        // 2 refused and 7 flowing, run is 8 and one label lands in failed.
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

std::vector<Result> RunMatrix(const Endpoint& output, const Endpoint& input, const Setting& base,
                              const Waiting& waiting, const RowDone& row, std::size_t* notRun) {
    std::vector<Result> results;
    if (notRun != nullptr) {
        *notRun = 0;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(output.device);
    const double defaultRate = info != nullptr ? info->defaultSampleRate : 0.0;
    KeepAwake awake(input);
    awake.WaitUntilAwake(2500, waiting.idle);
    const std::vector<Setting> settings = MatrixSettings(base, defaultRate);
    for (const Setting& setting : settings) {
        results.push_back(Run(output, input, setting, waiting));
        // A device that cannot be opened twice: the runs need it more.
        const std::optional<Failure>& failure = results.back().failure;
        // The retry replaces the first result before the callback sees it, so each setting run
        // keeps exactly one entry.
        if (failure && failure->error == paDeviceUnavailable && awake.Running()) {
            awake.Close();
            results.back() = Run(output, input, setting, waiting);
        }
        if (row) {
            row(results.back());
        }
        if (results.back().interrupted) {
            break;
        }
        // The base is tried, not the setting that failed: one bad setting must not end the matrix.
        // Stopping after 5 results of 35 settings gives a notRun of 30.
        if (Failed(results.back()) && !StillAccepted(output, input, base)) {
            if (notRun != nullptr) {
                *notRun = settings.size() - results.size();
            }
            break;
        }
    }
    return results;
}

} // namespace loopback
