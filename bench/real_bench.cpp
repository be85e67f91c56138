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
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Time the probes may spend outside the library (and the stream probe's waits), relative to
// the time in it.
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

// Returns the bare loop's time outside the library: what the timing of the calls misses.
double Measure(TForm1& form, const bench::ProbeEntry& probe, int runs, const Bed& bed) {
    const auto pressProbe = [&form, &probe] { bench::PressButton(form, probe); };
    pressProbe();
    probe.bareCalls();
    std::vector<double> probeWall;
    std::vector<double> probeOwn;
    std::vector<double> probeLibrary;
    std::vector<double> bareWall;
    std::vector<double> bareOwn;
    std::vector<double> differences;
    for (int run = 0; run < runs; ++run) {
        // Alternating the order keeps a drift of the library's own cost out of the difference.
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
        probeLibrary.push_back(ours.libraryNs);
        bareWall.push_back(bare.wallNs);
        bareOwn.push_back(bare.wallNs - bare.libraryNs);
        differences.push_back(ours.wallNs - bare.wallNs);
    }
    const bench::Summary wall = bench::Summarise(probeWall);
    const bench::Summary bareSummary = bench::Summarise(bareWall);
    const double own = bench::Summarise(probeOwn).median;
    const double library = bench::Summarise(probeLibrary).median;
    const double overhead = own / library;
    const auto lines = static_cast<double>(form.Memo1->Lines().size());
    bench::PrintRow(
        {std::string(probe.name) + ", real library",
         std::to_string(bed.devices) + " devices, " + bench::Fixed(lines, 0) + " lines",
         bench::Duration(wall.median) + " " + bench::Spread(wall),
         bench::Duration(wall.median / std::max(lines, 1.0)), "",
         "vs bare loop " + bench::Duration(bareSummary.median) + " " + bench::Spread(bareSummary) +
             ": " +
             bench::SignedPercent(bench::Summarise(differences).median / bareSummary.median) +
             "; outside the library " + bench::Duration(own) + " = " +
             bench::SignedPercent(overhead) + " (≤ " + bench::Fixed(kOverheadLimit * 100, 0) +
             " %): " + (overhead <= kOverheadLimit ? "met" : "NOT met")});
    return bench::Summarise(bareOwn).median;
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
    double missed = 0;
    for (const bench::ProbeEntry& probe : bench::kProbes) {
        const bool isStreams = probe.name == "TestStreams";
        if (isStreams && !streams) {
            continue;
        }
        missed = std::max(missed, Measure(form, probe, isStreams ? std::min(runs, 3) : runs, bed));
    }
    std::cerr << "the bare loops spend at most " << bench::Duration(missed)
              << " outside the library calls\n";
    SetMainWindow(nullptr);
    return 0;
}
