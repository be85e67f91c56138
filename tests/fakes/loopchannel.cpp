#include "tests/fakes/loopchannel.h"

#include <algorithm>
#include <cmath>

namespace fakepa {

float LoopSample(const std::vector<float>& sent, long n, const LoopPath& path) {
    if (path.silent) {
        return 0.0f;
    }
    const bool dropped =
        std::any_of(path.dropoutsAt.begin(), path.dropoutsAt.end(),
                    [n](const auto& d) { return n >= d.first && n < d.first + d.second; });
    if (dropped) {
        return 0.0f;
    }
    const double at = static_cast<double>(n - path.latencyFrames) * (1.0 + path.ppm / 1e6);
    double value = 0.0;
    if (at >= 0.0) {
        const auto whole = static_cast<std::size_t>(at);
        const double fraction = at - static_cast<double>(whole);
        const double a = whole < sent.size() ? sent[whole] : 0.0;
        const double b = whole + 1 < sent.size() ? sent[whole + 1] : 0.0;
        value = a + (b - a) * fraction;
    }
    const double pop = std::count(path.popsAt.begin(), path.popsAt.end(), n) > 0 ? 0.4 : 0.0;
    return static_cast<float>(value * path.gain + path.dc + pop);
}

std::vector<float> Loop(const std::vector<float>& sent, std::size_t frames, const LoopPath& path) {
    std::vector<float> recording(frames);
    for (std::size_t n = 0; n < frames; ++n) {
        recording[n] = LoopSample(sent, static_cast<long>(n), path);
    }
    return recording;
}

} // namespace fakepa
