#include "loopback/analysis.h"

#include "platform/fpu.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>

namespace loopback {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Below this a sine is not there: -60 dBFS.
constexpr double kMinimumAmplitude = 0.001;
constexpr double kLevelFloorDbfs = -120.0;

bool Finite(float value) {
    return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// One channel of the recording, NaN and infinities as silence.
std::vector<double> ChannelOf(const float* recording, std::size_t frames, int channelCount,
                              int channel, long& invalid) {
    std::vector<double> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = recording[i * static_cast<std::size_t>(channelCount) +
                                      static_cast<std::size_t>(channel)];
        if (Finite(value)) {
            samples[i] = value;
        } else {
            ++invalid;
        }
    }
    return samples;
}

struct FftrDeleter {
    void operator()(kiss_fftr_state* state) const { kiss_fftr_free(state); }
};
using Fftr = std::unique_ptr<kiss_fftr_state, FftrDeleter>;

// Cross-correlation of a recording's start with the burst, through the FFT.
class BurstCorrelator {
public:
    BurstCorrelator(const std::vector<float>& burst, std::size_t searchFrames)
        : burstFrames_(burst.size()),
          lags_(searchFrames >= burst.size() ? searchFrames - burst.size() + 1 : 0),
          // Large enough that the circular correlation does not wrap.
          size_(std::bit_ceil(std::max<std::size_t>(searchFrames + burst.size(), 2))),
          forward_(kiss_fftr_alloc(static_cast<int>(size_), 0, nullptr, nullptr)),
          inverse_(kiss_fftr_alloc(static_cast<int>(size_), 1, nullptr, nullptr)),
          burstSpectrum_(size_ / 2 + 1) {
        std::vector<float> padded(size_, 0.0f);
        std::copy(burst.begin(), burst.end(), padded.begin());
        for (const float sample : burst) {
            burstEnergy_ += static_cast<double>(sample) * sample;
        }
        kiss_fftr(forward_.get(), padded.data(), burstSpectrum_.data());
    }

    double BurstEnergy() const { return burstEnergy_; }

    // c[k] = sum over n of x[n + k] * burst[n], for every lag k searched.
    std::vector<float> Correlate(const std::vector<double>& samples) const {
        if (lags_ == 0) {
            return {};
        }
        std::vector<float> padded(size_, 0.0f);
        const std::size_t used = std::min(samples.size(), lags_ + burstFrames_ - 1);
        std::transform(samples.begin(), samples.begin() + static_cast<long>(used), padded.begin(),
                       [](double value) { return static_cast<float>(value); });
        std::vector<kiss_fft_cpx> spectrum(size_ / 2 + 1);
        kiss_fftr(forward_.get(), padded.data(), spectrum.data());
        for (std::size_t i = 0; i < spectrum.size(); ++i) {
            const std::complex<float> product =
                std::complex<float>(spectrum[i].r, spectrum[i].i) *
                std::conj(std::complex<float>(burstSpectrum_[i].r, burstSpectrum_[i].i));
            spectrum[i] = {product.real(), product.imag()};
        }
        kiss_fftri(inverse_.get(), spectrum.data(), padded.data());
        padded.resize(lags_);
        const float scale = 1.0f / static_cast<float>(size_);
        for (float& value : padded) {
            value *= scale;
        }
        return padded;
    }

private:
    std::size_t burstFrames_;
    std::size_t lags_;
    std::size_t size_;
    Fftr forward_;
    Fftr inverse_;
    std::vector<kiss_fft_cpx> burstSpectrum_;
    double burstEnergy_ = 0.0;
};

struct BurstFound {
    long lag = 0;
    double strength = 0.0; // normalised correlation, 1 for a perfect copy
    std::vector<float> correlation;
};

BurstFound FindBurst(const BurstCorrelator& correlator, const std::vector<double>& samples,
                     long burstFrames) {
    BurstFound found;
    found.correlation = correlator.Correlate(samples);
    if (found.correlation.empty()) {
        return found;
    }
    const auto peak =
        std::max_element(found.correlation.begin(), found.correlation.end(),
                         [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    found.lag = static_cast<long>(peak - found.correlation.begin());
    double energy = 0.0;
    const long end = std::min<long>(found.lag + burstFrames, static_cast<long>(samples.size()));
    for (long i = found.lag; i < end; ++i) {
        energy += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
    }
    const double norm = std::sqrt(energy * correlator.BurstEnergy());
    found.strength = norm > 0.0 ? std::fabs(*peak) / norm : 0.0;
    return found;
}

// The sine's figures on samples [begin, end) of one channel.
class ToneAnalyser {
public:
    ToneAnalyser(const SignalPlan& plan)
        : plan_(plan), block_(std::max(8L, std::lround(plan.sampleRate / 100.0))),
          omega_(kTwoPi * plan.toneHz / plan.sampleRate),
          phasors_(static_cast<std::size_t>(block_)) {
        for (long m = 0; m < block_; ++m) {
            phasors_[static_cast<std::size_t>(m)] =
                std::polar(1.0, -omega_ * static_cast<double>(m));
        }
    }

    ChannelResult Analyse(const std::vector<double>& x, long begin, long end) const {
        ChannelResult result;
        result.levelDbfs = kLevelFloorDbfs;
        result.frequencyHz = plan_.toneHz;
        if (end - begin < 3 * block_) {
            return result;
        }
        double sum = 0.0;
        for (long n = begin; n < end; ++n) {
            sum += x[static_cast<std::size_t>(n)];
        }
        result.dc = sum / static_cast<double>(end - begin);
        std::vector<std::complex<double>> blocks = Demodulate(x, begin, end, result.dc);
        std::vector<double> amplitudes(blocks.size());
        std::transform(blocks.begin(), blocks.end(), amplitudes.begin(),
                       [this](auto z) { return 2.0 * std::abs(z) / static_cast<double>(block_); });
        const double amplitude = Median(amplitudes);
        const double offsetHz = FrequencyOffset(blocks, amplitudes, amplitude);
        result.frequencyHz = plan_.toneHz + offsetHz;
        result.ppm = offsetHz / plan_.toneHz * 1e6;

        const std::vector<Glitch> dropouts = Dropouts(x, begin, end, amplitude);
        const double rms = RmsOutside(x, begin, end, result.dc, dropouts);
        result.levelDbfs =
            rms > 0.0 ? std::max(kLevelFloorDbfs, 20.0 * std::log10(rms * std::numbers::sqrt2))
                      : kLevelFloorDbfs;
        result.received =
            amplitude > kMinimumAmplitude && amplitude > 0.5 * rms * std::numbers::sqrt2;
        if (result.received) {
            result.glitches = dropouts;
            const double omega = kTwoPi * result.frequencyHz / plan_.sampleRate;
            for (const Glitch& pop : Pops(x, begin, end, result.dc, amplitude, omega, dropouts)) {
                result.glitches.push_back(pop);
            }
            std::sort(result.glitches.begin(), result.glitches.end(),
                      [](const Glitch& a, const Glitch& b) { return a.frame < b.frame; });
        }
        return result;
    }

private:
    // Each whole block's complex amplitude at the nominal frequency, phase-referenced to frame 0.
    std::vector<std::complex<double>> Demodulate(const std::vector<double>& x, long begin, long end,
                                                 double dc) const {
        std::vector<std::complex<double>> blocks;
        for (long start = begin; start + block_ <= end; start += block_) {
            std::complex<double> z;
            for (long m = 0; m < block_; ++m) {
                z += (x[static_cast<std::size_t>(start + m)] - dc) *
                     phasors_[static_cast<std::size_t>(m)];
            }
            blocks.push_back(z * std::polar(1.0, -omega_ * static_cast<double>(start)));
        }
        return blocks;
    }

    // The phase advance between neighbouring blocks, as a frequency; the median ignores blocks
    // that a glitch disturbed.
    double FrequencyOffset(const std::vector<std::complex<double>>& blocks,
                           const std::vector<double>& amplitudes, double amplitude) const {
        std::vector<double> offsets;
        const double blockSeconds = static_cast<double>(block_) / plan_.sampleRate;
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
            if (amplitudes[k] > 0.5 * amplitude && amplitudes[k + 1] > 0.5 * amplitude) {
                offsets.push_back(std::arg(blocks[k + 1] * std::conj(blocks[k])) /
                                  (kTwoPi * blockSeconds));
            }
        }
        return Median(std::move(offsets));
    }

    // Stretches where the signal stands still: silence or a held value.
    std::vector<Glitch> Dropouts(const std::vector<double>& x, long begin, long end,
                                 double amplitude) const {
        std::vector<Glitch> found;
        const long minimum = std::max(4L, std::lround(plan_.sampleRate / plan_.toneHz / 4.0));
        const double still = 0.01 * std::max(amplitude, kMinimumAmplitude);
        long runStart = -1;
        for (long n = begin + 1; n <= end; ++n) {
            const bool flat = n < end && std::fabs(x[static_cast<std::size_t>(n)] -
                                                   x[static_cast<std::size_t>(n - 1)]) < still;
            if (flat && runStart < 0) {
                runStart = n - 1;
            } else if (!flat && runStart >= 0) {
                if (n - runStart >= minimum) {
                    found.push_back({Glitch::Kind::Dropout, runStart, n - runStart});
                }
                runStart = -1;
            }
        }
        return found;
    }

    static bool Inside(long n, const std::vector<Glitch>& dropouts, long margin) {
        return std::any_of(dropouts.begin(), dropouts.end(), [&](const Glitch& d) {
            return n >= d.frame - margin && n < d.frame + d.frames + margin;
        });
    }

    static double RmsOutside(const std::vector<double>& x, long begin, long end, double dc,
                             const std::vector<Glitch>& dropouts) {
        double energy = 0.0;
        long count = 0;
        for (long n = begin; n < end; ++n) {
            if (!Inside(n, dropouts, 0)) {
                const double y = x[static_cast<std::size_t>(n)] - dc;
                energy += y * y;
                ++count;
            }
        }
        return count > 0 ? std::sqrt(energy / static_cast<double>(count)) : 0.0;
    }

    // Discontinuities: a clean sine satisfies y[n+1] + y[n-1] = 2 cos(omega) y[n] exactly, so
    // the residual stands out where the waveform jumps.
    std::vector<Glitch> Pops(const std::vector<double>& x, long begin, long end, double dc,
                             double amplitude, double omega,
                             const std::vector<Glitch>& dropouts) const {
        const double twoCos = 2.0 * std::cos(omega);
        std::vector<double> residual(static_cast<std::size_t>(std::max(0L, end - begin)), 0.0);
        for (long n = begin + 1; n + 1 < end; ++n) {
            const auto at = [&](long i) { return x[static_cast<std::size_t>(i)] - dc; };
            residual[static_cast<std::size_t>(n - begin)] = at(n + 1) + at(n - 1) - twoCos * at(n);
        }
        std::vector<double> magnitudes(residual.size());
        std::transform(residual.begin(), residual.end(), magnitudes.begin(),
                       [](double r) { return std::fabs(r); });
        const double noise = 1.4826 * Median(magnitudes);
        const double threshold = std::max(0.05 * amplitude, 10.0 * noise);
        constexpr long kMergeFrames = 4;
        std::vector<Glitch> found;
        double peak = 0.0;
        for (long n = begin + 1; n + 1 < end; ++n) {
            const double magnitude = magnitudes[static_cast<std::size_t>(n - begin)];
            if (magnitude <= threshold || Inside(n, dropouts, 2)) {
                continue;
            }
            if (!found.empty() && n - found.back().frame <= kMergeFrames) {
                if (magnitude > peak) {
                    found.back().frame = n;
                    peak = magnitude;
                }
                continue;
            }
            found.push_back({Glitch::Kind::Pop, n, 1});
            peak = magnitude;
        }
        return found;
    }

    SignalPlan plan_;
    long block_;
    double omega_;
    std::vector<std::complex<double>> phasors_;
};

} // namespace

SignalPlan PlanFor(double sampleRate, double toneSeconds) {
    SignalPlan plan;
    plan.sampleRate = sampleRate;
    plan.burstFrames = static_cast<int>(std::bit_ceil(static_cast<unsigned>(sampleRate / 12.0)));
    plan.silenceFrames = static_cast<int>(std::lround(sampleRate / 100.0));
    plan.toneFrames = static_cast<int>(std::lround(sampleRate * toneSeconds));
    return plan;
}

std::vector<float> TestSignal(const SignalPlan& plan) {
    std::vector<float> signal(static_cast<std::size_t>(plan.SignalFrames()), 0.0f);
    // A fixed linear congruential sequence: the same burst every run.
    std::uint32_t state = 0x2545F491u;
    for (int n = 0; n < plan.burstFrames; ++n) {
        state = state * 1664525u + 1013904223u;
        const double uniform = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
        signal[static_cast<std::size_t>(n)] =
            static_cast<float>(plan.amplitude * (2.0 * uniform - 1.0));
    }
    const double omega = kTwoPi * plan.toneHz / plan.sampleRate;
    for (int n = 0; n < plan.toneFrames; ++n) {
        signal[static_cast<std::size_t>(plan.ToneStart() + n)] =
            static_cast<float>(plan.amplitude * std::sin(omega * n));
    }
    return signal;
}

namespace {

// The channels of the recording, and the burst as the channel that heard it best found it.
struct Heard {
    std::vector<std::vector<double>> channels;
    BurstFound best;
    long invalidSamples = 0;
    static constexpr double kStrength = 0.5;
    bool Found() const { return best.strength >= kStrength; }
};

Heard HearBurst(const float* recording, std::size_t frames, int channelCount,
                const SignalPlan& plan, long maxLatencyFrames) {
    Heard heard;
    std::vector<float> burst = TestSignal(plan);
    burst.resize(static_cast<std::size_t>(plan.burstFrames));
    const std::size_t searchFrames =
        std::min(frames, static_cast<std::size_t>(std::max(0L, maxLatencyFrames)) + burst.size());
    const BurstCorrelator correlator(burst, searchFrames);
    for (int channel = 0; channel < channelCount; ++channel) {
        heard.channels.push_back(
            ChannelOf(recording, frames, channelCount, channel, heard.invalidSamples));
        BurstFound found = FindBurst(correlator, heard.channels.back(), plan.burstFrames);
        if (found.strength > heard.best.strength) {
            heard.best = std::move(found);
        }
    }
    return heard;
}

} // namespace

std::optional<long> FindLatency(const float* recording, std::size_t frames, int channelCount,
                                const SignalPlan& plan, long maxLatencyFrames) {
    const platform::AllExceptionsMasked masked;
    if (recording == nullptr || channelCount <= 0) {
        return std::nullopt;
    }
    const Heard heard = HearBurst(recording, frames, channelCount, plan, maxLatencyFrames);
    return heard.Found() ? std::optional<long>(heard.best.lag) : std::nullopt;
}

Analysis Analyse(const float* recording, std::size_t frames, int channelCount,
                 const SignalPlan& plan, long maxLatencyFrames) {
    // Whatever the library recorded is data: odd values must give figures, not traps.
    const platform::AllExceptionsMasked masked;
    Analysis analysis;
    if (recording == nullptr || channelCount <= 0) {
        return analysis;
    }
    Heard heard = HearBurst(recording, frames, channelCount, plan, maxLatencyFrames);
    analysis.invalidSamples = heard.invalidSamples;
    if (heard.Found()) {
        BurstFound& best = heard.best;
        analysis.latencyFrames = best.lag;
        const float peak = std::fabs(best.correlation[static_cast<std::size_t>(best.lag)]);
        for (float& value : best.correlation) {
            value /= peak;
        }
        analysis.correlation = std::move(best.correlation);
    }
    const std::vector<std::vector<double>>& channels = heard.channels;

    const long settle = std::lround(plan.sampleRate / 50.0);
    const long latency = analysis.latencyFrames.value_or(0);
    const long begin = latency + plan.ToneStart() + settle;
    const long end =
        std::min<long>(static_cast<long>(frames), latency + plan.SignalFrames()) - settle;
    const ToneAnalyser tone(plan);
    for (const std::vector<double>& samples : channels) {
        analysis.channels.push_back(tone.Analyse(samples, begin, std::max(begin, end)));
    }
    return analysis;
}

std::vector<Glitch> MergedGlitches(const Analysis& analysis) {
    std::vector<Glitch> all;
    for (const ChannelResult& channel : analysis.channels) {
        all.insert(all.end(), channel.glitches.begin(), channel.glitches.end());
    }
    std::sort(all.begin(), all.end(),
              [](const Glitch& a, const Glitch& b) { return a.frame < b.frame; });
    constexpr long kSameEvent = 4;
    std::vector<Glitch> merged;
    for (const Glitch& glitch : all) {
        const bool same = std::any_of(merged.begin(), merged.end(), [&](const Glitch& m) {
            return m.kind == glitch.kind && std::labs(m.frame - glitch.frame) <= kSameEvent;
        });
        if (!same) {
            merged.push_back(glitch);
        }
    }
    return merged;
}

} // namespace loopback
