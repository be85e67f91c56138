#pragma once

// A loopback cable with faults: what a sent signal becomes on its way to the recording.

#include <cstddef>
#include <vector>

namespace fakepa {

struct LoopPath {
    long latencyFrames = 0;
    double gain = 1.0;
    double ppm = 0.0; // the sender's clock against the recorder's
    double dc = 0.0;
    std::vector<long> popsAt;                      // recording frames: a spike of +0.4
    std::vector<std::pair<long, long>> dropoutsAt; // recording frame and length: zeros
    bool silent = false;
};

// Recording frame n of the path, from the signal sent so far (what is not yet sent is silence).
float LoopSample(const std::vector<float>& sent, long n, const LoopPath& path);

// Recording frame n holds the sent signal at (n - latency) * (1 + ppm / 1e6), linearly
// interpolated, times the gain, plus DC; then the pops and dropouts.
std::vector<float> Loop(const std::vector<float>& sent, std::size_t frames, const LoopPath& path);

} // namespace fakepa
