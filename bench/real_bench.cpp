// The probes on the installed PortAudio: against the same library calls made by a bare loop
// without the window, and their time outside the library (every library call is timed on its
// way through), which is the probes' own overhead without the library's run-to-run spread.
// Expects the real-audio bed (JACK dummy server, ALSA_CONFIG_PATH=tests/real/alsa-test.conf);
// bench/run.sh sets it up.
//
//   bench_real [RUNS] [--streams]   7 runs; TestStreams only with --streams (about 4 s a device)

#include "app/application.h"
#include "app/main1.h"
#include "app/windowoutput.h"
#include "bench/library_clock.h"
#include "bench/probe_table.h"
#include "bench/support.h"
#include "diagnostics/patests.h"

#include <portaudio.h>

#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Share of a probe's time it may spend outside the library (and the stream probe's waits).
constexpr double kOverheadLimit = 0.05;

struct Bed {
    int devices = 0;
    std::string hostApi;
};

bool ReadBed(Bed& bed) {
    if (Pa_Initialize() != paNoError) {
        return false;
    }
    const PaHostApiInfo* info = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    if (info != nullptr) {
        bed.devices = info->deviceCount;
        bed.hostApi = info->name != nullptr ? info->name : "";
    }
    Pa_Terminate();
    return info != nullptr;
}

// The library's time includes the stream probe's waits, which the bare loop makes too.
struct Timing {
    double wallNs = 0;
    double libraryNs = 0;
};

Timing Timed(const std::function<void()>& action) {
    bench::ResetLibraryNs();
    const std::int64_t start = bench::MonotonicNs();
    action();
    return {static_cast<double>(bench::MonotonicNs() - start),
            static_cast<double>(bench::LibraryNs() + bench::SleepNs())};
}

double Median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::string Ms(double ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    return text;
}

void PrintHeader() {
    std::printf(
        "| Probe, real library (medians) | case | probe | bare loop | outside the library | "
        "share of the probe |\n");
    std::printf("|---|---|---|---|---|---|\n");
}

// Prints the probe's row; returns the bare loop's time outside the library: what the timing of
// the calls misses.
double Measure(TForm1& form, const bench::ProbeEntry& probe, int runs, const Bed& bed) {
    const auto pressProbe = [&form, &probe] { bench::PressButton(form, probe); };
    pressProbe();
    probe.bareCalls();
    std::vector<double> probeWall;
    std::vector<double> probeOwn;
    std::vector<double> share;
    std::vector<double> bareWall;
    std::vector<double> bareOwn;
    for (int run = 0; run < runs; ++run) {
        // Alternating the order keeps a drift of the library's own cost out of the comparison.
        Timing ours;
        Timing bare;
        if (run % 2 == 0) {
            ours = Timed(pressProbe);
            bare = Timed(probe.bareCalls);
        } else {
            bare = Timed(probe.bareCalls);
            ours = Timed(pressProbe);
        }
        probeWall.push_back(ours.wallNs);
        probeOwn.push_back(ours.wallNs - ours.libraryNs);
        share.push_back((ours.wallNs - ours.libraryNs) / ours.wallNs);
        bareWall.push_back(bare.wallNs);
        bareOwn.push_back(bare.wallNs - bare.libraryNs);
    }
    const double overhead = Median(share);
    std::printf(
        "| %s | %d devices, %lld lines, %d runs | %s | %s | %s | %.1f %% (≤ %.0f %%: %s) |\n",
        std::string(probe.name).c_str(), bed.devices,
        static_cast<long long>(form.Memo1->Lines().size()), runs, Ms(Median(probeWall)).c_str(),
        Ms(Median(bareWall)).c_str(), Ms(Median(probeOwn)).c_str(), overhead * 100,
        kOverheadLimit * 100, overhead <= kOverheadLimit ? "met" : "NOT met");
    std::fflush(stdout);
    return Median(bareOwn);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool streams = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--streams") {
            streams = true;
        } else if (std::atoi(arg.c_str()) > 0) {
            runs = std::atoi(arg.c_str());
        } else {
            std::cerr << "usage: bench_real [RUNS] [--streams]\n";
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("ALSA_CONFIG_PATH")) {
        std::cerr << "ALSA_CONFIG_PATH is not set: the figures are for this machine's own ALSA "
                     "set-up, not the real-audio bed\n";
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(argc, argv);
    patests::Initialize();
    bench::TimeLibraryCalls();
    Bed bed;
    if (!ReadBed(bed)) {
        std::cerr << "PortAudio does not initialise or has no default host API\n";
        return 1;
    }
    std::cerr << "real library: host API " << bed.hostApi << " with " << bed.devices << " devices, "
              << runs << " runs per probe\n";
    TForm1 form;
    SetMainWindow(&form);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::cerr << "the window was not exposed\n";
        return 1;
    }
    PrintHeader();
    double missed = 0;
    for (const bench::ProbeEntry& probe : bench::kProbes) {
        const bool isStreams = probe.name == "TestStreams";
        if (isStreams && !streams) {
            continue;
        }
        missed = std::max(missed, Measure(form, probe, isStreams ? std::min(runs, 3) : runs, bed));
    }
    std::cerr << "the bare loops spend at most " << Ms(missed) << " outside the library calls\n";
    SetMainWindow(nullptr);
    return 0;
}
