#pragma once

// A loopback cable with faults: what a sent signal becomes on its way to the recording.

#include "tests/fakes/samplecodec.h"

#include <cstddef>
#include <optional>
#include <utility>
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
    // Gains [input channel][output channel] of the mix each input channel hears; an input channel
    // without a row, or an output channel without a column, adds nothing. Empty: input channel i
    // hears output channel min(i, outputs - 1) at gain 1, so a mono output reaches every input.
    std::vector<std::vector<double>> routing;
    // White noise of this RMS on every recorded sample but the dropouts' and a silent path's;
    // the same on every run.
    double noiseRms = 0.0;
    // The recording's converter, where the recording is in the fault's format: it acts on each
    // sample after the format's rounding and clipping (see Faulty in samplecodec.h).
    std::optional<ConverterFault> converterFault;
    // Whose output an input-only stream hears (a global device index; paNoDevice: the looped
    // device's own); see StreamBehaviour::loop in fake_portaudio.h.
    PaDeviceIndex fromDevice = paNoDevice;
};

// The signal sent on each output channel, frame by frame.
using Sent = std::vector<std::vector<float>>;

// Recording frame n of input channel `input`: the routed mix of the sent channels at
// sentOffset + (n - latency) * (1 + ppm / 1e6), linearly interpolated (what is not sent is
// silence), times the gain, plus DC and noise; then the pops and dropouts.
float LoopSample(const Sent& sent, long sentOffset, long n, int input, const LoopPath& path);

// The first `frames` frames of the recording of `inputs` interleaved channels.
std::vector<float> Loop(const Sent& sent, std::size_t frames, int inputs, const LoopPath& path);

// The recording of one input channel from a mono signal.
std::vector<float> Loop(const std::vector<float>& sent, std::size_t frames, const LoopPath& path);

} // namespace fakepa
