/*
 * Computes a recording one sample at a time, each from the sent signal and its own frame and
 * channel numbers, with no state carried between calls. LoopSample maps a recording frame to a
 * fractional sent position, has Mixed route and interpolate the channels there, then adds the
 * impairments. Both Loop overloads build on it from offset 0, so a caller asking sample by sample
 * gets the same values.
 */
#include "tests/fakes/loopchannel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace fakepa {
namespace {

bool Dropped(const LoopPath& path, long n) {
    // The end is exclusive: {100, 3} silences frames 100, 101 and 102, and a length of 0 silences
    // none.
    return std::any_of(path.dropoutsAt.begin(), path.dropoutsAt.end(),
                       [n](const auto& d) { return n >= d.first && n < d.first + d.second; });
}

double SentAt(const std::vector<float>& channel, std::size_t whole, double fraction) {
    // Past the end counts as 0, so the last sample fades out: {0.2, 0.6} at whole 1, fraction 0.5
    // gives 0.3.
    const double a = whole < channel.size() ? channel[whole] : 0.0;
    const double b = whole + 1 < channel.size() ? channel[whole + 1] : 0.0;
    return a + (b - a) * fraction;
}

double Mixed(const Sent& sent, int input, std::size_t whole, double fraction,
             const LoopPath& path) {
    const auto row = static_cast<std::size_t>(input);
    if (path.routing.empty()) {
        return sent.empty() ? 0.0 : SentAt(sent[std::min(row, sent.size() - 1)], whole, fraction);
    }
    if (row >= path.routing.size()) {
        return 0.0;
    }
    const std::vector<double>& gains = path.routing[row];
    double mix = 0.0;
    for (std::size_t output = 0; output < std::min(gains.size(), sent.size()); ++output) {
        if (gains[output] != 0.0) {
            mix += gains[output] * SentAt(sent[output], whole, fraction);
        }
    }
    return mix;
}

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

// Gaussian, of unit variance, drawn from a fixed-seed hash of the frame and the channel: the
// noise does not depend on how the recording is cut into buffers, nor on the streams around.
double UnitNoise(long n, int channel) {
    constexpr std::uint64_t kSeed = 0x5EED;
    // Frame and channel occupy separate bits while the channel is below 65536, so inputs get
    // different noise.
    const std::uint64_t first = SplitMix(kSeed ^ (static_cast<std::uint64_t>(n) << 16) ^
                                         static_cast<std::uint64_t>(channel));
    const std::uint64_t second = SplitMix(first);
    const double u1 = std::ldexp(static_cast<double>((first >> 11) + 1), -53); // (0, 1]
    const double u2 = std::ldexp(static_cast<double>(second >> 11), -53);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

} // namespace

float LoopSample(const Sent& sent, long sentOffset, long n, int input, const LoopPath& path) {
    // Returns before DC, noise and pops are added, so a dropout is exactly zero.
    if (path.silent || Dropped(path, n)) {
        return 0.0f;
    }
    // With latency 10 and ppm 50, frame 1000010 reads sent position 1000050 at offset 0.
    const double at = static_cast<double>(sentOffset) +
                      static_cast<double>(n - path.latencyFrames) * (1.0 + path.ppm / 1e6);
    double value = 0.0;
    // A negative position must not reach the unsigned cast; it counts as silence.
    if (at >= 0.0) {
        const auto whole = static_cast<std::size_t>(at);
        value = Mixed(sent, input, whole, at - static_cast<double>(whole), path);
    }
    double recorded = value * path.gain + path.dc;
    if (path.noiseRms != 0.0) {
        recorded += path.noiseRms * UnitNoise(n, input);
    }
    // Added after the gain, and once even if the frame is listed twice.
    const double pop = std::count(path.popsAt.begin(), path.popsAt.end(), n) > 0 ? 0.4 : 0.0;
    return static_cast<float>(recorded + pop);
}

std::vector<float> Loop(const Sent& sent, std::size_t frames, int inputs, const LoopPath& path) {
    std::vector<float> recording;
    // Clamped because a negative count would convert to a huge size.
    recording.reserve(frames * static_cast<std::size_t>(std::max(inputs, 0)));
    for (std::size_t n = 0; n < frames; ++n) {
        for (int input = 0; input < inputs; ++input) {
            recording.push_back(LoopSample(sent, 0, static_cast<long>(n), input, path));
        }
    }
    return recording;
}

std::vector<float> Loop(const std::vector<float>& sent, std::size_t frames, const LoopPath& path) {
    return Loop(Sent{sent}, frames, 1, path);
}

} // namespace fakepa
