// The probes on the PortAudio test double and its simulated clock, as Google Benchmark cases:
// a press of each probe's button and the repaint after it, at 1, 64 and 1024 devices, with the
// lines written, the time per line and the fit of the time to the device count. Times are the
// process's CPU time, which other processes on the machine do not stretch as they do the wall
// clock; the stream probe's callbacks run on a thread of their own. Google Benchmark prints the
// fit's coefficient (BigO) in nanoseconds, per device for "N".
//
//   bench_probes [--benchmark_...]   5 repetitions, aggregates only, unless the flags say otherwise
//   bench_probes --check             whether the bare call loops make exactly the probes' library
//                                    calls, on which bench_real's figures rest

#include "app/application.h"
#include "app/main1.h"
#include "app/windowoutput.h"
#include "bench/benchmark_arguments.h"
#include "bench/probe_table.h"
#include "diagnostics/patests.h"
#include "tests/fakes/fake_portaudio.h"

#include <benchmark/benchmark.h>

#include <QTest>

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// A plausible machine: output and input devices in turn, each refusing 9600 Hz and every rate
// above 96 kHz (so the format lines at 192 kHz carry the library's refusal text).
fakepa::Scenario DevicesScenario(int count) {
    std::vector<fakepa::Device> devices(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        fakepa::Device& device = devices[static_cast<std::size_t>(i)];
        device.name = "Bench device " + std::to_string(i) + " (hw:" + std::to_string(i) + ",0)";
        if (i % 2 == 1) {
            device.maxInputChannels = 2;
            device.maxOutputChannels = 0;
        }
        device.formatAnswer = [](const PaStreamParameters*, const PaStreamParameters*,
                                 double rate) {
            return rate == 9600 || rate > 96000 ? paInvalidSampleRate : paFormatIsSupported;
        };
    }
    return fakepa::OneHostApi(std::move(devices));
}

// Scenarios that take every branch of the probes: refusals, missing records, failing streams,
// other error texts, another host API, a library that does not initialise.
std::vector<std::pair<const char*, fakepa::Scenario>> CheckScenarios() {
    std::vector<std::pair<const char*, fakepa::Scenario>> scenarios;

    std::vector<fakepa::Device> devices(8);
    devices[0].formatAnswer = [](const PaStreamParameters*, const PaStreamParameters*,
                                 double rate) {
        return rate > 96000 ? paInvalidSampleRate : paFormatIsSupported;
    };
    devices[1].maxInputChannels = 2;
    devices[1].formatAnswer = [](const PaStreamParameters* in, const PaStreamParameters*, double) {
        return in->sampleFormat == paInt24 ? paSampleFormatNotSupported : paFormatIsSupported;
    };
    devices[1].stream.callbackRuns = false;
    devices[2].recordIsNull = true;
    devices[3].stream.openResult = paDeviceUnavailable;
    devices[4].stream.openLeavesStreamNull = true;
    devices[5].stream.startResult = paInternalError;
    devices[6].stream.callbackUntilMs = 1000;
    devices[6].stream.abortResult = paInternalError;
    devices[7].stream.stopResult = paInternalError;
    devices[7].stream.closeResult = paInternalError;
    scenarios.emplace_back("mixed devices", fakepa::OneHostApi(devices));

    fakepa::Scenario texts = fakepa::OneHostApi({fakepa::Device{}});
    texts.errorTexts = std::map<PaError, std::optional<std::string>>{{paNoError, "Success"},
                                                                     {-10000, "A"},
                                                                     {-9999, std::nullopt},
                                                                     {-9998, "INVALID Error Code"}};
    scenarios.emplace_back("early stop text", texts);
    texts.errorTexts.emplace();
    texts.unknownErrorText = "unknown";
    scenarios.emplace_back("no stop text", texts);

    fakepa::Scenario twoApis = fakepa::OneHostApi({fakepa::Device{}, fakepa::Device{}, {}});
    twoApis.hostApis[0].devices = {0};
    fakepa::HostApi directSound;
    directSound.type = paDirectSound;
    directSound.name = "Windows DirectSound";
    directSound.devices = {1, 2};
    twoApis.hostApis.push_back(directSound);
    twoApis.devices[1].hostApi = 1;
    twoApis.devices[2].hostApi = 1;
    scenarios.emplace_back("DirectSound offered", twoApis);

    fakepa::Scenario failing = fakepa::OneHostApi({fakepa::Device{}});
    failing.initializeResult = paUnanticipatedHostError;
    scenarios.emplace_back("initialisation fails", failing);
    return scenarios;
}

int Check(TForm1& form) {
    int mismatches = 0;
    for (const auto& [scenarioName, scenario] : CheckScenarios()) {
        for (const bench::ProbeEntry& probe : bench::kProbes) {
            fakepa::Install(scenario);
            bench::PressButton(form, probe);
            const std::vector<std::string> probeCalls = fakepa::Calls();
            fakepa::Install(scenario);
            probe.bareCalls();
            const std::vector<std::string> bareCalls = fakepa::Calls();
            if (probeCalls == bareCalls) {
                continue;
            }
            ++mismatches;
            std::size_t at = 0;
            while (at < probeCalls.size() && at < bareCalls.size() &&
                   probeCalls[at] == bareCalls[at]) {
                ++at;
            }
            const auto show = [at](const std::vector<std::string>& calls) {
                return at < calls.size() ? calls[at] : std::string("(end)");
            };
            std::cerr << probe.name << " on \"" << scenarioName << "\": call " << at
                      << " differs: probe " << show(probeCalls) << ", bare " << show(bareCalls)
                      << "\n";
        }
    }
    if (mismatches == 0) {
        std::cerr << "bare call loops match the probes' library calls on "
                  << CheckScenarios().size() << " scenarios\n";
    }
    return mismatches == 0 ? 0 : 1;
}

const fakepa::Scenario& ScenarioWith(int devices) {
    static std::map<int, fakepa::Scenario> scenarios;
    const auto [at, added] = scenarios.try_emplace(devices);
    if (added) {
        at->second = DevicesScenario(devices);
    }
    return at->second;
}

void PressProbe(benchmark::State& state, TForm1& form, const bench::ProbeEntry& probe) {
    const auto devices = static_cast<int>(state.range(0));
    const fakepa::Scenario& scenario = ScenarioWith(devices);
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh double each run: its call log would otherwise grow across runs.
        fakepa::Install(scenario);
        state.ResumeTiming();
        bench::PressButton(form, probe);
    }
    state.SetComplexityN(devices);
    const auto lines = static_cast<double>(form.Memo1->Lines().size());
    state.counters["lines"] = lines;
    state.counters["per_line"] = benchmark::Counter(
        lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Register(TForm1& form) {
    for (const bench::ProbeEntry& probe : bench::kProbes) {
        benchmark::RegisterBenchmark(
            std::string(probe.name).c_str(),
            [&form, &probe](benchmark::State& state) { PressProbe(state, form, probe); })
            ->Arg(1)
            ->Arg(64)
            ->Arg(1024)
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond)
            ->Complexity(benchmark::oAuto);
    }
}

bool ShowForm(TForm1& form) {
    SetMainWindow(&form);
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

} // namespace

int main(int argc, char** argv) {
    bench::BenchmarkArguments arguments =
        bench::TakeBenchmarkFlags(argc, argv, "--benchmark_repetitions=5");
    int& count = arguments.count;
    std::vector<char*>& args = arguments.values;
    const bool check = count > 1 && std::strcmp(args[1], "--check") == 0;
    if (!check && benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(count, args.data());
    patests::Initialize();
    TForm1 form;
    if (!ShowForm(form)) {
        std::cerr << "the window was not exposed\n";
        return 1;
    }
    int status = 0;
    if (check) {
        status = Check(form);
    } else {
        // The first press of each probe pays for fonts and caches once.
        for (const bench::ProbeEntry& probe : bench::kProbes) {
            fakepa::Install(ScenarioWith(1));
            bench::PressButton(form, probe);
        }
        Register(form);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    SetMainWindow(nullptr);
    return status;
}
