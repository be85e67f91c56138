/*
 * Lays out the test signal in frames and makes its samples. PlanFor turns a rate into lengths,
 * which the other functions take as given, and the plan's methods place a frame within the
 * repeating burst cycle. Burst and Tones make the two parts at the same peak, and PlayedSignal
 * joins them: bursts up to the tones' start, the tones once, then silence.
 */
#include "loopback/signal.h"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace loopback {

// At 48000 Hz PlanFor gives a cycle of 40096 frames and an earliest start of 4096 + 2400 = 6496.
// Frame 10000 is returned as it is, while frame 41000, 904 into the second cycle, moves on to
// 46592.
long SignalPlan::ToneStartAt(long frame) const {
    const long inCycle = frame % cycleFrames;
    const long earliest = burstFrames + silenceFrames;
    return inCycle >= earliest ? frame : frame - inCycle + earliest;
}

long SignalPlan::BurstEndBefore(long frame) const {
    // The result may lie behind the frame asked about: with that plan 10000 gives 4096, and 41000
    // gives 44192.
    return frame - frame % cycleFrames + burstFrames;
}

long SignalPlan::LatencyOf(long at) const {
    const long latency = at % cycleFrames;
    // Positions past the longest latency count as early bursts: in a cycle of 40096, frame 40000
    // means -96, not 40000.
    return latency > maxLatencyFrames ? latency - cycleFrames : latency;
}

SignalPlan PlanFor(double sampleRate, int channels, double toneSeconds) {
    SignalPlan plan;
    plan.sampleRate = sampleRate;
    plan.channels = std::max(1, channels);
    // A power of two suits the real FFT in Burst, which needs an even length: 48000 / 12 = 4000
    // becomes 4096.
    plan.burstFrames = static_cast<int>(std::bit_ceil(static_cast<unsigned>(sampleRate / 12.0)));
    plan.maxLatencyFrames = static_cast<int>(std::lround(sampleRate * 0.5));
    plan.earlyFrames = static_cast<int>(std::lround(sampleRate * 0.25));
    // As a sum of the three, the cycle keeps late and early bursts apart: at 48000 Hz a latency of
    // -12000 shows at 28096, above the limit of 24000.
    plan.cycleFrames = plan.maxLatencyFrames + plan.burstFrames + plan.earlyFrames;
    plan.silenceFrames = static_cast<int>(std::lround(sampleRate * 0.05));
    plan.toneFrames = static_cast<int>(std::lround(sampleRate * toneSeconds));
    plan.waitFrames = static_cast<int>(std::lround(sampleRate * 2.0));
    return plan;
}

std::vector<float> Burst(const SignalPlan& plan) {
    const auto frames = static_cast<std::size_t>(plan.burstFrames);
    std::vector<float> noise(frames);
    // A fixed linear congruential sequence: the same burst every run.
    std::uint32_t state = 0x2545F491u;
    for (float& sample : noise) {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, the least random of such a sequence, and maps the other 24 to the
        // range from -1 up to, but not including, 1.
        const double uniform = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
        sample = static_cast<float>(2.0 * uniform - 1.0);
    }
    // Within what any audio path carries, so that a resampler to 44100 Hz on the way (192000 Hz
    // through a 44100 Hz server) keeps the burst whole enough to be found.
    std::vector<kiss_fft_cpx> spectrum(frames / 2 + 1);
    kiss_fftr_state* forward = kiss_fftr_alloc(static_cast<int>(frames), 0, nullptr, nullptr);
    kiss_fftr_state* inverse = kiss_fftr_alloc(static_cast<int>(frames), 1, nullptr, nullptr);
    kiss_fftr(forward, noise.data(), spectrum.data());
    const double binHz = plan.sampleRate / static_cast<double>(frames);
    const double top = std::min(20000.0, 0.45 * plan.sampleRate);
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double hz = static_cast<double>(k) * binHz;
        if (hz < 50.0 || hz > top) {
            spectrum[k] = {0.0f, 0.0f};
        }
    }
    kiss_fftri(inverse, spectrum.data(), noise.data());
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
    float peak = 0.0f;
    for (const float sample : noise) {
        peak = std::max(peak, std::fabs(sample));
    }
    for (float& sample : noise) {
        // The inverse transform leaves the samples multiplied by their count, and the filter has
        // changed the peak; dividing by the measured peak settles both.
        sample = peak > 0.0f ? static_cast<float>(plan.amplitude) * sample / peak : 0.0f;
    }
    return noise;
}

std::vector<float> Tones(const SignalPlan& plan) {
    const auto channels = static_cast<std::size_t>(plan.channels);
    std::vector<float> tones(static_cast<std::size_t>(plan.toneFrames) * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        const double omega =
            2.0 * std::numbers::pi * plan.ToneHz(static_cast<int>(c)) / plan.sampleRate;
        for (std::size_t n = 0; n < static_cast<std::size_t>(plan.toneFrames); ++n) {
            // Interleaved: of two channels, channel 1 at frame 3 lands at index 7. Every tone
            // starts at phase zero.
            tones[n * channels + c] =
                static_cast<float>(plan.amplitude * std::sin(omega * static_cast<double>(n)));
        }
    }
    return tones;
}

std::vector<float> PlayedSignal(const SignalPlan& plan, long toneStart, long frames) {
    const auto channels = static_cast<std::size_t>(plan.channels);
    const std::vector<float> burst = Burst(plan);
    const std::vector<float> tones = Tones(plan);
    std::vector<float> played(static_cast<std::size_t>(std::max(0L, frames)) * channels, 0.0f);
    for (long n = 0; n < frames; ++n) {
        float* frame = played.data() + static_cast<std::size_t>(n) * channels;
        // The same choice as Play makes in the streams, so the two must change together. A tone
        // start inside a burst cuts that burst short.
        if (n < toneStart) {
            const long inCycle = n % plan.cycleFrames;
            if (inCycle < plan.burstFrames) {
                std::fill(frame, frame + channels, burst[static_cast<std::size_t>(inCycle)]);
            }
        } else if (n - toneStart < plan.toneFrames) {
            const auto* tone = tones.data() + static_cast<std::size_t>(n - toneStart) * channels;
            std::copy(tone, tone + channels, frame);
        }
    }
    return played;
}

} // namespace loopback
