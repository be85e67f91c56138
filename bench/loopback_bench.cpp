// The loopback analysis of a 3 s stereo recording at 48 kHz, as the test makes one on a real
// server: 35 ms late, a little drift and two pops. Target: at most 20 ms, under 1 % of the
// recording's length. CPU time of the process.
//
//   bench_loopback [--benchmark_...]   5 repetitions, aggregates only, unless the flags say
//                                      otherwise

#include "bench/benchmark_arguments.h"
#include "loopback/analysis.h"
#include "tests/fakes/loopchannel.h"

#include <benchmark/benchmark.h>

namespace {

void AnalyseThreeSecondsOfStereo(benchmark::State& state) {
    const double rate = 48000.0;
    const loopback::SignalPlan plan = loopback::PlanFor(rate, 2.4);
    const std::vector<float> sent = loopback::TestSignal(plan);
    const std::size_t frames = static_cast<std::size_t>(3 * rate);
    fakepa::LoopPath path;
    path.latencyFrames = 1680;
    path.ppm = 12.0;
    path.popsAt = {60000, 90000};
    const std::vector<float> channel = fakepa::Loop(sent, frames, path);
    std::vector<float> recording;
    for (const float sample : channel) {
        recording.push_back(sample);
        recording.push_back(sample * 0.5f);
    }
    for (auto _ : state) {
        const loopback::Analysis analysis =
            loopback::Analyse(recording.data(), frames, 2, plan, static_cast<long>(rate / 2));
        benchmark::DoNotOptimize(analysis.latencyFrames);
    }
    state.counters["recording_ms"] = 3000;
}
BENCHMARK(AnalyseThreeSecondsOfStereo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    bench::TakeBenchmarkFlags(argc, argv, "--benchmark_repetitions=5");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
