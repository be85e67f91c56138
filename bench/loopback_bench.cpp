// The loopback analysis of one run's recording, as the test makes one on a real server: 35 ms
// late, a little drift and two pops; stereo and 8 channels at 48 kHz. Target: at most 20 ms for
// stereo, a small part of the run's time. CPU time of the process.
//
//   bench_loopback [--benchmark_...]   5 repetitions, aggregates only, unless the flags say
//                                      otherwise

#include "bench/benchmark_arguments.h"
#include "loopback/analysis.h"
#include "tests/fakes/loopchannel.h"

#include <benchmark/benchmark.h>

namespace {

void AnalyseOneRun(benchmark::State& state) {
    const double rate = 48000.0;
    const int channels = static_cast<int>(state.range(0));
    const loopback::SignalPlan plan = loopback::PlanFor(rate, channels);
    const long toneStart = plan.ToneStartAt(plan.burstFrames);
    const long frames = toneStart + 1680 + plan.toneFrames + 2000;
    const std::vector<float> played = loopback::PlayedSignal(plan, toneStart, frames);
    fakepa::LoopPath path;
    path.latencyFrames = 1680;
    path.ppm = 12.0;
    path.popsAt = {toneStart + 6000, toneStart + 12000};
    std::vector<float> recording(played.size());
    for (int c = 0; c < channels; ++c) {
        std::vector<float> sent(static_cast<std::size_t>(frames));
        for (long n = 0; n < frames; ++n) {
            sent[static_cast<std::size_t>(n)] = played[static_cast<std::size_t>(n * channels + c)];
        }
        const std::vector<float> heard = fakepa::Loop(sent, static_cast<std::size_t>(frames), path);
        for (long n = 0; n < frames; ++n) {
            recording[static_cast<std::size_t>(n * channels + c)] =
                heard[static_cast<std::size_t>(n)];
        }
    }
    for (auto _ : state) {
        const loopback::Analysis analysis = loopback::Analyse(
            recording.data(), static_cast<std::size_t>(frames), channels, plan, toneStart);
        benchmark::DoNotOptimize(analysis.latencyFrames);
    }
    state.counters["recording_ms"] = static_cast<double>(frames) / rate * 1000.0;
}
BENCHMARK(AnalyseOneRun)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    bench::TakeBenchmarkFlags(argc, argv, "--benchmark_repetitions=5");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
