// The probes on the PortAudio test double and its simulated clock, at 1, 64 and 1024 devices:
// time per run, per line of the text box and the process's peak memory. Every case runs in a
// process of its own, so that one case's memory does not count for the next.
//
//   bench_probes [MIN_RUNS]  all cases as table rows; each case runs at least MIN_RUNS (7)
//                            times and for at least 1 s
//   bench_probes --header    the table's header
//   bench_probes --check     whether the bare call loops make exactly the probes' library calls
//   bench_probes --one PROBE DEVICES [MIN_RUNS MIN_SECONDS]   one case, as key=value words

#include "app/application.h"
#include "app/main1.h"
#include "app/windowoutput.h"
#include "bench/probe_table.h"
#include "bench/support.h"
#include "diagnostics/patests.h"
#include "tests/fakes/fake_portaudio.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kDeviceCounts[] = {1, 64, 1024};
constexpr int kMaxRuns = 200;
// Growth exponent of a probe's per-device time that still counts as linear.
constexpr double kLinearLimit = 1.10;
// Time at 1024 devices over the time at 1 of a probe without per-device work.
constexpr double kConstantLimit = 1.25;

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

bool ShowForm(TForm1& form) {
    SetMainWindow(&form);
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

int RunOne(const bench::ProbeEntry& probe, int deviceCount, int minRuns, double minSeconds) {
    const fakepa::Scenario scenario = DevicesScenario(deviceCount);
    fakepa::Install(scenario);
    TForm1 form;
    if (!ShowForm(form)) {
        std::cerr << "the window was not exposed\n";
        return 1;
    }
    const long idleKib = bench::PeakRssKib();
    // The first run pays for fonts and caches once.
    bench::PressButton(form, probe);
    std::vector<double> times;
    std::vector<double> cpuTimes;
    double total = 0;
    qsizetype lines = 0;
    while (static_cast<int>(times.size()) < minRuns ||
           (total < minSeconds * 1e9 && static_cast<int>(times.size()) < kMaxRuns)) {
        // A fresh double each run: its call log would otherwise grow across runs.
        fakepa::Install(scenario);
        const std::int64_t start = bench::MonotonicNs();
        const std::int64_t cpuStart = bench::ProcessCpuNs();
        bench::PressButton(form, probe);
        const auto elapsed = static_cast<double>(bench::MonotonicNs() - start);
        cpuTimes.push_back(static_cast<double>(bench::ProcessCpuNs() - cpuStart));
        times.push_back(elapsed);
        total += elapsed;
        lines = form.Memo1->Lines().size();
    }
    const bench::Summary summary = bench::Summarise(times);
    const bench::Summary cpu = bench::Summarise(cpuTimes);
    std::printf("runs=%zu lines=%lld median=%.0f p25=%.0f p75=%.0f cpu=%.0f cpu_p25=%.0f "
                "cpu_p75=%.0f idle_kib=%ld peak_kib=%ld\n",
                times.size(), static_cast<long long>(lines), summary.median, summary.p25,
                summary.p75, cpu.median, cpu.p25, cpu.p75, idleKib, bench::PeakRssKib());
    SetMainWindow(nullptr);
    return 0;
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

int Check() {
    TForm1 form;
    if (!ShowForm(form)) {
        std::cerr << "the window was not exposed\n";
        return 1;
    }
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
    SetMainWindow(nullptr);
    if (mismatches == 0) {
        std::cerr << "bare call loops match the probes' library calls on "
                  << CheckScenarios().size() << " scenarios\n";
    }
    return mismatches == 0 ? 0 : 1;
}

struct Case {
    int devices = 0;
    double lines = 0;
    bench::Summary time;
    double cpuNs = 0;
    long idleKib = 0;
    long peakKib = 0;
};

// Judged on CPU time, which other processes on the machine do not stretch as they do the wall
// clock. For a probe with per-device work: the exponent k of the part of the time that grows
// with the devices, (t(1024) - t(1)) / (t(64) - t(1)) = (1023 / 63)^k; quadratic work gives 2.
std::string Linearity(const bench::ProbeEntry& probe, const std::vector<Case>& cases) {
    const Case& one = cases.front();
    const Case& mid = cases[1];
    const Case& many = cases.back();
    if (!probe.perDevice) {
        const double ratio = many.cpuNs / one.cpuNs;
        return "no per-device work: CPU time ×" + bench::Fixed(ratio, 2) + " of 1 device's (≤ " +
               bench::Fixed(kConstantLimit, 2) +
               "): " + (ratio <= kConstantLimit ? "met" : "NOT met");
    }
    const double exponent =
        std::log((many.cpuNs - one.cpuNs) / (mid.cpuNs - one.cpuNs)) /
        std::log(static_cast<double>(many.devices - one.devices) / (mid.devices - one.devices));
    return "CPU time ∝ devices^" + bench::Fixed(exponent, 2) + " (64→1024; ≤ " +
           bench::Fixed(kLinearLimit, 2) + "): " + (exponent <= kLinearLimit ? "met" : "NOT met");
}

int RunAll(const std::string& self, const std::string& minRuns) {
    for (const bench::ProbeEntry& probe : bench::kProbes) {
        std::vector<Case> cases;
        for (const int devices : kDeviceCounts) {
            const bench::ChildResult child = bench::RunChild(
                {self, "--one", std::string(probe.name), std::to_string(devices), minRuns, "1"},
                {"QT_QPA_PLATFORM=offscreen"});
            const std::string& out = child.output;
            if (!bench::Succeeded(child) || bench::Field(out, "median") < 0) {
                std::cerr << probe.name << " at " << devices << " devices failed: " << out << "\n";
                return 1;
            }
            cases.push_back(
                {devices,
                 bench::Field(out, "lines"),
                 {bench::Field(out, "median"), bench::Field(out, "p25"), bench::Field(out, "p75")},
                 bench::Field(out, "cpu"),
                 static_cast<long>(bench::Field(out, "idle_kib")),
                 static_cast<long>(bench::Field(out, "peak_kib"))});
        }
        for (const Case& c : cases) {
            const bool last = &c == &cases.back();
            bench::PrintRow(
                {std::string(probe.name) + ", test double",
                 std::to_string(c.devices) + (c.devices == 1 ? " device, " : " devices, ") +
                     bench::Fixed(c.lines, 0) + " lines",
                 bench::Duration(c.time.median) + " " + bench::Spread(c.time),
                 bench::Duration(c.time.median / std::max(c.lines, 1.0)),
                 bench::Mebibytes(c.peakKib) + " (+" +
                     bench::Fixed(static_cast<double>(c.peakKib - c.idleKib) / 1024, 1) + ")",
                 last ? Linearity(probe, cases) : ""});
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--header") {
        bench::PrintHeader();
        return 0;
    }
    if (args.empty() || std::atoi(args[0].c_str()) > 0) {
        return RunAll(std::filesystem::read_symlink("/proc/self/exe"),
                      args.empty() ? "7" : args[0]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(argc, argv);
    patests::Initialize();
    if (args[0] == "--check") {
        return Check();
    }
    if (args[0] == "--one" && args.size() >= 3) {
        const bench::ProbeEntry* probe = bench::FindProbe(args[1]);
        if (probe == nullptr) {
            std::cerr << "no probe " << args[1] << "\n";
            return 2;
        }
        const int minRuns = args.size() > 3 ? std::atoi(args[3].c_str()) : 7;
        const double minSeconds = args.size() > 4 ? std::atof(args[4].c_str()) : 1.0;
        return RunOne(*probe, std::atoi(args[2].c_str()), minRuns, minSeconds);
    }
    std::cerr << "usage: bench_probes [MIN_RUNS | --header | --check | --one PROBE DEVICES "
                 "[MIN_RUNS MIN_SECONDS]]\n";
    return 2;
}
