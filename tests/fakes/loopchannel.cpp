#include "tests/fakes/loopchannel.h"

#include <cmath>

namespace fakepa {

std::vector<float> Loop(const std::vector<float>& sent, std::size_t frames, const LoopPath& path) {
    std::vector<float> recording(frames, 0.0f);
    if (path.silent) {
        return recording;
    }
    const double rate = 1.0 + path.ppm / 1e6;
    for (std::size_t n = 0; n < frames; ++n) {
        const double at = (static_cast<double>(n) - static_cast<double>(path.latencyFrames)) * rate;
        double value = 0.0;
        if (at >= 0.0) {
            const auto whole = static_cast<std::size_t>(at);
            const double fraction = at - static_cast<double>(whole);
            const double a = whole < sent.size() ? sent[whole] : 0.0;
            const double b = whole + 1 < sent.size() ? sent[whole + 1] : 0.0;
            value = a + (b - a) * fraction;
        }
        recording[n] = static_cast<float>(value * path.gain + path.dc);
    }
    for (const long pop : path.popsAt) {
        recording[static_cast<std::size_t>(pop)] += 0.4f;
    }
    for (const auto& [start, length] : path.dropoutsAt) {
        for (long n = start; n < start + length; ++n) {
            recording[static_cast<std::size_t>(n)] = 0.0f;
        }
    }
    return recording;
}

} // namespace fakepa
