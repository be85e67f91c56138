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
// Sidelobes below -100 dB, so that crosstalk reads down to -80 dB beside a neighbour 35 Hz away.
constexpr double kKaiserBeta = 14.0;
// THD+N's band starts here, above DC and a wobble of the mean.
constexpr double kBandStartHz = 20.0;
// Below float32's own noise per bin.
constexpr double kDisplayFloorDbfs = -200.0;
// A white burst's correlation with unrelated sound stays near 1/sqrt(burst frames), under 0.01;
// a path that keeps a quarter of its band still reaches 0.3.
constexpr double kBurstStrength = 0.3;

// Finite and within what any sound path can carry: 3e38 from a broken converter is not a level.
bool Usable(float value) {
    return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u &&
           std::fabs(value) <= 1000.0f;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double Decibels(double ratio, double floor) {
    return ratio > 0.0 ? std::max(floor, 10.0 * std::log10(ratio)) : floor;
}

std::size_t At(long n) {
    return static_cast<std::size_t>(n);
}

// One channel of the recording, NaN and infinities as silence.
std::vector<double> ChannelOf(const float* recording, std::size_t frames, int channelCount,
                              int channel, long& invalid) {
    std::vector<double> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = recording[i * static_cast<std::size_t>(channelCount) +
                                      static_cast<std::size_t>(channel)];
        if (Usable(value)) {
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

Fftr MakeFftr(std::size_t size, bool inverse) {
    return Fftr(kiss_fftr_alloc(static_cast<int>(size), inverse ? 1 : 0, nullptr, nullptr));
}

// Cross-correlation of a stretch of a recording with the burst, through the FFT.
class BurstCorrelator {
public:
    BurstCorrelator(const std::vector<float>& burst, std::size_t searchFrames)
        : burstFrames_(burst.size()),
          lags_(searchFrames >= burst.size() ? searchFrames - burst.size() + 1 : 0),
          // Large enough that the circular correlation does not wrap.
          size_(std::bit_ceil(std::max<std::size_t>(searchFrames + burst.size(), 2))),
          forward_(MakeFftr(size_, false)), inverse_(MakeFftr(size_, true)),
          burstSpectrum_(size_ / 2 + 1) {
        std::vector<float> padded(size_, 0.0f);
        std::copy(burst.begin(), burst.end(), padded.begin());
        for (const float sample : burst) {
            burstEnergy_ += static_cast<double>(sample) * sample;
        }
        kiss_fftr(forward_.get(), padded.data(), burstSpectrum_.data());
    }

    double BurstEnergy() const { return burstEnergy_; }
    std::size_t Lags() const { return lags_; }

    // c[k] = sum over n of x[begin + n + k] * burst[n], for every lag k searched.
    std::vector<float> Correlate(const std::vector<double>& samples, std::size_t begin) const {
        if (lags_ == 0) {
            return {};
        }
        std::vector<float> padded(size_, 0.0f);
        const std::size_t used = std::min(samples.size() - begin, lags_ + burstFrames_ - 1);
        std::transform(samples.begin() + static_cast<long>(begin),
                       samples.begin() + static_cast<long>(begin + used), padded.begin(),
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
    long at = -1;          // recording frame
    double strength = 0.0; // normalised correlation, 1 for a perfect copy
};

BurstFound StrongestBurst(const BurstCorrelator& correlator, const std::vector<double>& samples,
                          std::size_t begin, long burstFrames, std::vector<float>* correlation) {
    BurstFound found;
    std::vector<float> c = correlator.Correlate(samples, begin);
    if (c.empty()) {
        return found;
    }
    const auto peak = std::max_element(
        c.begin(), c.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    const long lag = static_cast<long>(peak - c.begin());
    found.at = static_cast<long>(begin) + lag;
    double energy = 0.0;
    for (long i = found.at; i < found.at + burstFrames; ++i) {
        energy += samples[At(i)] * samples[At(i)];
    }
    const double norm = std::sqrt(energy * correlator.BurstEnergy());
    found.strength = norm > 0.0 ? std::fabs(*peak) / norm : 0.0;
    if (correlation != nullptr) {
        *correlation = std::move(c);
    }
    return found;
}

// The best burst over the channels within [begin, end), and its correlation.
struct Heard {
    BurstFound best;
    std::vector<float> correlation;
    bool Found() const { return best.strength >= kBurstStrength; }
};

Heard HearBurst(const std::vector<std::vector<double>>& channels, std::size_t begin,
                std::size_t end, const SignalPlan& plan) {
    Heard heard;
    if (end <= begin) {
        return heard;
    }
    const BurstCorrelator correlator(Burst(plan), end - begin);
    for (const std::vector<double>& samples : channels) {
        std::vector<float> correlation;
        const BurstFound found =
            StrongestBurst(correlator, samples, begin, plan.burstFrames, &correlation);
        if (found.strength > heard.best.strength) {
            heard.best = found;
            heard.correlation = std::move(correlation);
        }
    }
    return heard;
}

// The power spectrum of one stretch through a Kaiser window, one-sided, so that a sine's power
// is the sum over its main lobe and ratios of sums are ratios of powers.
class Spectrum {
public:
    Spectrum(const std::vector<double>& x, long begin, long end, double dc, double rate) {
        const std::size_t size = FastSizeUpTo(static_cast<std::size_t>(end - begin));
        const long start = begin + (end - begin - static_cast<long>(size)) / 2;
        const std::vector<double> window = Kaiser(size);
        std::vector<float> input(size);
        double windowEnergy = 0.0;
        double windowSum = 0.0;
        for (std::size_t i = 0; i < size; ++i) {
            input[i] = static_cast<float>((x[At(start) + i] - dc) * window[i]);
            windowEnergy += window[i] * window[i];
            windowSum += window[i];
        }
        std::vector<kiss_fft_cpx> bins(size / 2 + 1);
        kiss_fftr(MakeFftr(size, false).get(), input.data(), bins.data());
        power_.resize(bins.size());
        std::transform(bins.begin(), bins.end(), power_.begin(), [](kiss_fft_cpx z) {
            return static_cast<double>(z.r) * z.r + static_cast<double>(z.i) * z.i;
        });
        binHz_ = rate / static_cast<double>(size);
        // A sine of amplitude A puts N * sum(w^2) * A^2 / 4 into its one-sided lobe.
        sineScale_ = 4.0 / (static_cast<double>(size) * windowEnergy);
        // A sine of amplitude A on a bin's centre puts (A / 2 * sum(w))^2 into that bin.
        peakScale_ = 4.0 / (windowSum * windowSum);
        lobe_ = static_cast<long>(std::ceil(std::hypot(1.0, kKaiserBeta / std::numbers::pi))) + 1;
    }

    // The lobe of a tone at `hz`: its first and last bin. Centred on the nominal bin: a search
    // for the peak would walk towards a loud neighbour's skirt; a drift of 1000 ppm stays well
    // inside the lobe.
    std::pair<long, long> Lobe(double hz) const {
        const long centre = std::lround(hz / binHz_);
        return {std::clamp(centre - lobe_, 0L, Last()), std::clamp(centre + lobe_, 0L, Last())};
    }

    double Sum(std::pair<long, long> bins) const {
        double sum = 0.0;
        for (long k = bins.first; k <= bins.second; ++k) {
            sum += power_[At(k)];
        }
        return sum;
    }

    // The band's power outside the given lobes.
    double Residual(const std::vector<std::pair<long, long>>& lobes) const {
        std::vector<bool> excluded(power_.size(), false);
        for (const auto& [first, last] : lobes) {
            std::fill(excluded.begin() + first, excluded.begin() + last + 1, true);
        }
        const long start = std::max(lobe_ + 1, std::lround(std::ceil(kBandStartHz / binHz_)));
        double sum = 0.0;
        for (long k = start; k <= Last(); ++k) {
            sum += excluded[At(k)] ? 0.0 : power_[At(k)];
        }
        return sum;
    }

    double Band() const { return Residual({}); }
    // How far apart two tones must be for neither's lobe to reach into the other's main lobe.
    double ResolvedHz() const {
        return (static_cast<double>(lobe_) + std::hypot(1.0, kKaiserBeta / std::numbers::pi)) *
               binHz_;
    }
    // A sine's amplitude squared from its lobe's power.
    double SinePower(double lobePower) const { return lobePower * sineScale_; }

    // Every bin as the amplitude squared of a sine whose peak it would be.
    std::vector<double> PeakPowers() const {
        std::vector<double> peaks(power_.size());
        std::transform(power_.begin(), power_.end(), peaks.begin(),
                       [this](double p) { return p * peakScale_; });
        return peaks;
    }
    double BinHz() const { return binHz_; }

private:
    long Last() const { return static_cast<long>(power_.size()) - 1; }

    static bool Smooth(std::size_t n) {
        for (const std::size_t p : {2u, 3u, 5u}) {
            while (n % p == 0) {
                n /= p;
            }
        }
        return n == 1;
    }

    // The largest even size of small factors that fits, for a fast real FFT.
    static std::size_t FastSizeUpTo(std::size_t n) {
        n &= ~std::size_t{1};
        while (n > 2 && !Smooth(n)) {
            n -= 2;
        }
        return std::max<std::size_t>(n, 2);
    }

    static double BesselI0(double x) {
        double sum = 1.0;
        double term = 1.0;
        for (int k = 1; k < 200 && term > 1e-14 * sum; ++k) {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    static std::vector<double> Kaiser(std::size_t size) {
        std::vector<double> window(size, 1.0);
        const double scale = BesselI0(kKaiserBeta);
        for (std::size_t i = 0; i < size && size > 1; ++i) {
            const double r = 2.0 * static_cast<double>(i) / static_cast<double>(size - 1) - 1.0;
            window[i] = BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / scale;
        }
        return window;
    }

    std::vector<double> power_;
    double binHz_ = 1.0;
    double sineScale_ = 0.0;
    double peakScale_ = 0.0;
    long lobe_ = 1;
};

// Frequency, drift and glitches of the sine an input hears, on samples [begin, end).
class ToneAnalyser {
public:
    ToneAnalyser(double rate, double toneHz)
        // 10 ms, or 10 periods of a low tone: the window must keep the tone's image at -f
        // apart from it.
        : rate_(rate), toneHz_(toneHz),
          block_(std::max({8L, std::lround(rate / 100.0), std::lround(10.0 * rate / toneHz)})),
          omega_(kTwoPi * toneHz / rate), phasors_(At(block_)) {
        // A Hann window keeps the tone's image at -f out of each block's figure: without it a
        // tone with no whole number of periods in a block reads tens of ppm off.
        double weights = 0.0;
        for (long m = 0; m < block_; ++m) {
            const double hann =
                0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(m) / static_cast<double>(block_));
            phasors_[At(m)] = hann * std::polar(1.0, -omega_ * static_cast<double>(m));
            weights += hann;
        }
        gain_ = 2.0 / weights;
    }

    long Block() const { return block_; }

    void Analyse(const std::vector<double>& x, long begin, long end, ChannelResult& result) const {
        std::vector<std::complex<double>> blocks = Demodulate(x, begin, end, result.dc);
        std::vector<double> amplitudes(blocks.size());
        std::transform(blocks.begin(), blocks.end(), amplitudes.begin(),
                       [this](auto z) { return gain_ * std::abs(z); });
        const double amplitude = Median(amplitudes);
        const double offsetHz = FrequencyOffset(blocks, amplitudes, amplitude);
        result.frequencyHz = toneHz_ + offsetHz;
        result.ppm = offsetHz / toneHz_ * 1e6;
        if (!result.received) {
            return;
        }
        result.glitches = Dropouts(x, begin, end, amplitude);
        const double omega = kTwoPi * result.frequencyHz / rate_;
        for (const Glitch& pop :
             Pops(x, begin, end, result.dc, amplitude, omega, result.glitches)) {
            result.glitches.push_back(pop);
        }
        std::sort(result.glitches.begin(), result.glitches.end(),
                  [](const Glitch& a, const Glitch& b) { return a.frame < b.frame; });
    }

private:
    // Each whole block's complex amplitude at the nominal frequency, phase-referenced to frame 0.
    std::vector<std::complex<double>> Demodulate(const std::vector<double>& x, long begin, long end,
                                                 double dc) const {
        std::vector<std::complex<double>> blocks;
        for (long start = begin; start + block_ <= end; start += block_) {
            std::complex<double> z;
            for (long m = 0; m < block_; ++m) {
                z += (x[At(start + m)] - dc) * phasors_[At(m)];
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
        const double blockSeconds = static_cast<double>(block_) / rate_;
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
        // Half a period: a second tone (crosstalk, a mix) holds the sum still for shorter.
        const long minimum = std::max(4L, std::lround(rate_ / toneHz_ / 2.0));
        const double still = 0.01 * std::max(amplitude, kMinimumAmplitude);
        long runStart = -1;
        for (long n = begin + 1; n <= end; ++n) {
            const bool flat = n < end && std::fabs(x[At(n)] - x[At(n - 1)]) < still;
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

    // Discontinuities: a clean sine satisfies y[n+1] + y[n-1] = 2 cos(omega) y[n] exactly, so
    // the residual stands out where the waveform jumps.
    static std::vector<Glitch> Pops(const std::vector<double>& x, long begin, long end, double dc,
                                    double amplitude, double omega,
                                    const std::vector<Glitch>& dropouts) {
        const double twoCos = 2.0 * std::cos(omega);
        std::vector<double> magnitudes(At(std::max(0L, end - begin)), 0.0);
        for (long n = begin + 1; n + 1 < end; ++n) {
            const auto at = [&](long i) { return x[At(i)] - dc; };
            magnitudes[At(n - begin)] = std::fabs(at(n + 1) + at(n - 1) - twoCos * at(n));
        }
        const double noise = 1.4826 * Median(magnitudes);
        const double threshold = std::max(0.05 * amplitude, 10.0 * noise);
        constexpr long kMergeFrames = 4;
        std::vector<Glitch> found;
        double peak = 0.0;
        for (long n = begin + 1; n + 1 < end; ++n) {
            const double magnitude = magnitudes[At(n - begin)];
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

    double rate_;
    double toneHz_;
    long block_;
    double omega_;
    double gain_ = 0.0;
    std::vector<std::complex<double>> phasors_;
};

double Mean(const std::vector<double>& x, long begin, long end) {
    double sum = 0.0;
    for (long n = begin; n < end; ++n) {
        sum += x[At(n)];
    }
    return end > begin ? sum / static_cast<double>(end - begin) : 0.0;
}

// Level in dBFS of what is not DC, as a sine's level would be given.
double NoiseDbfs(const std::vector<double>& x, long begin, long end) {
    const double mean = Mean(x, begin, end);
    double energy = 0.0;
    for (long n = begin; n < end; ++n) {
        energy += (x[At(n)] - mean) * (x[At(n)] - mean);
    }
    return Decibels(2.0 * energy / static_cast<double>(end - begin), kLevelFloorDbfs);
}

// The stretches of the recording that the figures are taken from.
struct Stretches {
    long toneBegin = 0;
    long toneEnd = 0;
    long silenceBegin = 0;
    long silenceEnd = 0; // empty when the latency is not known
};

Stretches StretchesOf(std::size_t frames, const SignalPlan& plan, long toneStart,
                      std::optional<long> latency, long onset) {
    const long settle = std::lround(plan.sampleRate / 50.0);
    const long total = static_cast<long>(frames);
    Stretches s;
    s.toneBegin = std::min(total, onset + settle);
    s.toneEnd = std::max(s.toneBegin, std::min(total, onset + plan.toneFrames) - settle);
    if (latency) {
        s.silenceBegin = std::min(total, plan.BurstEndBefore(toneStart) + *latency + settle);
        s.silenceEnd = std::max(s.silenceBegin, std::min(total, onset) - settle);
    }
    return s;
}

// Level, DC, which output is heard, crosstalk and THD+N from the spectrum of [begin, end).
// `heard`: keep that output as the one heard (a second look at a shorter stretch).
void SpectralFigures(const std::vector<double>& x, long begin, long end, const SignalPlan& plan,
                     int outputs, ChannelResult& result, std::optional<int> heard = {}) {
    result.dc = Mean(x, begin, end);
    const Spectrum spectrum(x, begin, end, result.dc, plan.sampleRate);
    std::vector<std::pair<long, long>> lobes;
    std::vector<double> powers;
    for (int j = 0; j < outputs; ++j) {
        lobes.push_back(spectrum.Lobe(plan.ToneHz(j)));
        powers.push_back(spectrum.Sum(lobes.back()));
        result.toneDbfs[At(j)] = Decibels(spectrum.SinePower(powers.back()), kLevelFloorDbfs);
    }
    result.output = heard.value_or(
        static_cast<int>(std::max_element(powers.begin(), powers.end()) - powers.begin()));
    const double power = std::max(powers[At(result.output)], 1e-300);
    result.levelDbfs = result.toneDbfs[At(result.output)];
    const double amplitude = std::sqrt(spectrum.SinePower(power));
    result.received = amplitude > kMinimumAmplitude && power >= 0.25 * spectrum.Band();
    result.thdnDb = Decibels(spectrum.Residual(lobes) / power, kThdnFloorDb);
    result.crosstalkDb.reset();
    for (int j = 0; j < outputs; ++j) {
        // A neighbour whose lobe reaches into the heard one's cannot be told apart at this
        // length: a short stretch leaves it out.
        const double apart = std::fabs(plan.ToneHz(j) - plan.ToneHz(result.output));
        if (j != result.output && apart >= spectrum.ResolvedHz()) {
            const double db = Decibels(powers[At(j)] / power, kRatioFloorDb);
            result.crosstalkDb = std::max(result.crosstalkDb.value_or(kRatioFloorDb), db);
        }
    }
    if (!result.crosstalkDb && outputs > 1) {
        result.crosstalkDb = kRatioFloorDb;
    }
}

// The longest stretch of [begin, end) that no glitch touches.
std::pair<long, long> LongestClean(long begin, long end, const std::vector<Glitch>& glitches,
                                   long margin) {
    std::pair<long, long> best{begin, begin};
    long from = begin;
    const auto consider = [&](long to) {
        if (to - from > best.second - best.first) {
            best = {from, to};
        }
    };
    for (const Glitch& glitch : glitches) {
        consider(std::min(end, glitch.frame - margin));
        from = std::max(from, glitch.frame + glitch.frames + margin);
    }
    consider(end);
    return best;
}

ChannelResult AnalyseChannel(const std::vector<double>& x, const SignalPlan& plan,
                             const Stretches& s, int outputs) {
    ChannelResult result;
    result.toneDbfs.assign(At(outputs), kLevelFloorDbfs);
    if (s.silenceEnd - s.silenceBegin >= std::lround(plan.sampleRate / 200.0)) {
        result.noiseDbfs = NoiseDbfs(x, s.silenceBegin, s.silenceEnd);
    }
    const long shortest = std::lround(plan.sampleRate / 20.0);
    if (s.toneEnd - s.toneBegin < shortest) {
        result.frequencyHz = plan.ToneHz(0);
        return result;
    }
    SpectralFigures(x, s.toneBegin, s.toneEnd, plan, outputs, result);
    result.stretchBegin = s.toneBegin;
    result.stretchEnd = s.toneEnd;
    ToneAnalyser(plan.sampleRate, plan.ToneHz(result.output))
        .Analyse(x, s.toneBegin, s.toneEnd, result);
    // A glitch is not noise: the quality figures come from the longest stretch without one.
    const auto [begin, end] =
        LongestClean(s.toneBegin, s.toneEnd, result.glitches, std::lround(plan.sampleRate / 200.0));
    if (result.received && end - begin < s.toneEnd - s.toneBegin && end - begin >= shortest) {
        std::vector<Glitch> glitches = std::move(result.glitches);
        SpectralFigures(x, begin, end, plan, outputs, result, result.output);
        result.stretchBegin = begin;
        result.stretchEnd = end;
        result.received = true;
        result.glitches = std::move(glitches);
    }
    if (!result.received) {
        result.output = -1;
    }
    return result;
}

std::vector<std::vector<double>> ChannelsOf(const float* recording, std::size_t frames,
                                            int channelCount, long& invalid) {
    std::vector<std::vector<double>> channels;
    for (int channel = 0; channel < channelCount; ++channel) {
        channels.push_back(ChannelOf(recording, frames, channelCount, channel, invalid));
    }
    return channels;
}

// The loudest sample from `from` on, over every channel.
double PeakFrom(const std::vector<std::vector<double>>& channels, long from) {
    double peak = 0.0;
    for (const std::vector<double>& x : channels) {
        for (std::size_t n = At(std::max(0L, from)); n < x.size(); ++n) {
            peak = std::max(peak, std::fabs(x[n]));
        }
    }
    return peak;
}

// The first (or last) frame from `from` on where a channel reaches half the peak: where the
// tones begin (end) when no latency says so.
std::optional<long> LoudFrame(const std::vector<std::vector<double>>& channels, long from,
                              bool last) {
    const double peak = PeakFrom(channels, from);
    if (peak < kMinimumAmplitude) {
        return std::nullopt;
    }
    std::optional<long> found;
    for (const std::vector<double>& x : channels) {
        const long size = static_cast<long>(x.size());
        for (long i = std::max(0L, from); i < size; ++i) {
            const long n = last ? size - 1 - (i - std::max(0L, from)) : i;
            if (std::fabs(x[At(n)]) > 0.5 * peak) {
                found = found ? (last ? std::max(*found, n) : std::min(*found, n)) : n;
                break;
            }
        }
    }
    return found;
}

std::optional<long> OnsetOf(const std::vector<std::vector<double>>& channels, long from) {
    return LoudFrame(channels, from, false);
}

} // namespace

std::optional<long> FindBurst(const float* recording, std::size_t begin, std::size_t end,
                              int channelCount, const SignalPlan& plan) {
    const platform::AllExceptionsMasked masked;
    if (recording == nullptr || channelCount <= 0) {
        return std::nullopt;
    }
    long invalid = 0;
    const auto channels = ChannelsOf(recording, end, channelCount, invalid);
    const Heard heard = HearBurst(channels, begin, end, plan);
    return heard.Found() ? std::optional<long>(heard.best.at) : std::nullopt;
}

std::optional<long> FindOnset(const float* recording, std::size_t frames, int channelCount,
                              long from) {
    const platform::AllExceptionsMasked masked;
    if (recording == nullptr || channelCount <= 0) {
        return std::nullopt;
    }
    long invalid = 0;
    return OnsetOf(ChannelsOf(recording, frames, channelCount, invalid), from);
}

Analysis Analyse(const float* recording, std::size_t frames, int channelCount,
                 const SignalPlan& plan, long toneStart) {
    // Whatever the library recorded is data: odd values must give figures, not traps.
    const platform::AllExceptionsMasked masked;
    Analysis analysis;
    if (recording == nullptr || channelCount <= 0) {
        return analysis;
    }
    const auto channels = ChannelsOf(recording, frames, channelCount, analysis.invalidSamples);
    // Bursts arrive before the tones' start plus the longest latency.
    const std::size_t searched =
        std::min(frames, At(std::max(0L, toneStart) + plan.maxLatencyFrames + plan.burstFrames));
    Heard heard = HearBurst(channels, 0, searched, plan);
    if (heard.Found()) {
        const long at = heard.best.at;
        analysis.latencyFrames = plan.LatencyOf(at);
        // The lags of the heard burst's cycle from 0, for the picture; none for a recording
        // that started after the playing.
        const long first = at - *analysis.latencyFrames;
        const long last = std::min<long>(static_cast<long>(heard.correlation.size()),
                                         first + plan.maxLatencyFrames + 1);
        if (*analysis.latencyFrames >= 0) {
            analysis.correlation.assign(heard.correlation.begin() + first,
                                        heard.correlation.begin() + std::max(first, last));
        }
        const float peak = std::fabs(heard.correlation[At(at)]);
        for (float& value : analysis.correlation) {
            value /= peak;
        }
    }
    analysis.toneOnset = analysis.latencyFrames ? toneStart + *analysis.latencyFrames
                                                : OnsetOf(channels, toneStart).value_or(toneStart);
    Stretches stretches =
        StretchesOf(frames, plan, toneStart, analysis.latencyFrames, analysis.toneOnset);
    if (!analysis.latencyFrames) {
        // A loop connected during the tones: they may end before the onset's tone length.
        if (const auto end = LoudFrame(channels, analysis.toneOnset, true)) {
            const long settle = std::lround(plan.sampleRate / 50.0);
            stretches.toneEnd =
                std::max(stretches.toneBegin, std::min(stretches.toneEnd, *end + 1 - settle));
        }
    }
    for (const std::vector<double>& x : channels) {
        analysis.channels.push_back(AnalyseChannel(x, plan, stretches, plan.channels));
    }
    return analysis;
}

ChannelSpectrum SpectrumOf(const float* recording, std::size_t frames, int channelCount,
                           int channel, long begin, long end, double sampleRate) {
    const platform::AllExceptionsMasked masked;
    ChannelSpectrum result;
    begin = std::clamp(begin, 0L, static_cast<long>(frames));
    end = std::clamp(end, begin, static_cast<long>(frames));
    if (recording == nullptr || channel < 0 || channel >= channelCount || end - begin < 64 ||
        !(sampleRate > 0.0)) {
        return result;
    }
    long invalid = 0;
    const std::vector<double> x = ChannelOf(recording, frames, channelCount, channel, invalid);
    const Spectrum spectrum(x, begin, end, Mean(x, begin, end), sampleRate);
    result.binHz = spectrum.BinHz();
    const std::vector<double> peaks = spectrum.PeakPowers();
    result.dbfs.resize(peaks.size());
    std::transform(peaks.begin(), peaks.end(), result.dbfs.begin(),
                   [](double p) { return Decibels(p, kDisplayFloorDbfs); });
    const auto first = std::min<long>(static_cast<long>(result.dbfs.size()) - 1,
                                      std::lround(std::ceil(kBandStartHz / result.binHz)));
    result.floorDbfs = Median({result.dbfs.begin() + first, result.dbfs.end()});
    return result;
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

Routing RoutingOf(const Analysis& analysis, int outputs) {
    Routing routing;
    routing.heardBy.resize(At(std::max(0, outputs)));
    for (std::size_t i = 0; i < analysis.channels.size(); ++i) {
        const ChannelResult& channel = analysis.channels[i];
        const int input = static_cast<int>(i);
        if (!channel.received || channel.output < 0 || channel.output >= outputs) {
            continue;
        }
        routing.heardBy[At(channel.output)].push_back(input);
        if (channel.output != input && input < outputs) {
            routing.crossed.push_back(input);
        }
        if (channel.crosstalkDb && *channel.crosstalkDb > kMixedDb) {
            routing.mixed.push_back(input);
        }
        if (channel.thdnDb > kDistortedDb) {
            routing.distorted.push_back(input);
        }
    }
    for (int output = 0; output < outputs; ++output) {
        if (routing.heardBy[At(output)].empty()) {
            routing.silent.push_back(output);
        }
    }
    return routing;
}

} // namespace loopback
