// Start-up of the program against a bare Qt window of the same size: each is started RUNS
// times in turn on the offscreen platform, with startup_hook preloaded to report when the
// window is exposed and painted. With ICON, three references show where the difference goes:
// the bare window with one button sized to its caption (the font system's start), with the
// program's kind of widgets, and with those and the icon as Qt's QIcon reads it.
//
//   bench_startup HOOK PROGRAM BARE_PROGRAM [RUNS [ICON]]

#include "bench/support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Start-up of the program relative to the bare window's that is still acceptable.
constexpr double kStartupLimit = 1.3;

struct Sample {
    double applicationNs = 0;
    double exposedNs = 0;
    double paintedNs = 0;
    double cpuNs = 0; // until the first frame, when the hook ends the process
    double peakKib = 0;
};

bool Start(const std::vector<std::string>& command, const std::string& hook, Sample& sample) {
    const bench::ChildResult child =
        bench::RunChild(command, {"LD_PRELOAD=" + hook, "QT_QPA_PLATFORM=offscreen"}, false);
    const std::string& program = command.front();
    const double exposed = bench::Field(child.output, "exposed_ns");
    const double painted = bench::Field(child.output, "painted_ns");
    if (!bench::Succeeded(child) || exposed < 0 || painted < 0) {
        std::cerr << program << " did not report its window: " << child.output << "\n";
        return false;
    }
    const auto since = [&child](double ns) { return ns - static_cast<double>(child.spawnedAtNs); };
    sample = {since(bench::Field(child.output, "application_ns")), since(exposed), since(painted),
              static_cast<double>(child.cpuNs), bench::Field(child.output, "peak_kib")};
    return true;
}

struct Figures {
    bench::Summary application;
    bench::Summary exposed;
    bench::Summary painted;
    bench::Summary cpu;
    bench::Summary peakKib;
};

Figures Summarise(const std::vector<Sample>& samples) {
    std::vector<double> application;
    std::vector<double> exposed;
    std::vector<double> painted;
    std::vector<double> cpu;
    std::vector<double> peak;
    for (const Sample& sample : samples) {
        application.push_back(sample.applicationNs);
        exposed.push_back(sample.exposedNs);
        painted.push_back(sample.paintedNs);
        cpu.push_back(sample.cpuNs);
        peak.push_back(sample.peakKib);
    }
    return {bench::Summarise(application), bench::Summarise(exposed), bench::Summarise(painted),
            bench::Summarise(cpu), bench::Summarise(peak)};
}

// A reference row (`judged` false) shows the ratio without the target.
void PrintComparison(const char* what, const std::string& subject, const bench::Summary& program,
                     const bench::Summary& bare, const std::string& memory = "",
                     bool judged = true) {
    const double ratio = program.median / bare.median;
    std::string comparison = "bare Qt window " + bench::Duration(bare.median) + " " +
                             bench::Spread(bare) + ": ×" + bench::Fixed(ratio, 2);
    if (judged) {
        comparison += " (≤ " + bench::Fixed(kStartupLimit, 1) +
                      "): " + (ratio <= kStartupLimit ? "met" : "NOT met");
    }
    bench::PrintRow({what, subject, bench::Duration(program.median) + " " + bench::Spread(program),
                     "", memory, comparison});
}

// Starts each command `runs` times in turn, after one start each to have the libraries in the
// page cache.
bool StartInTurn(const std::vector<std::vector<std::string>>& commands, const std::string& hook,
                 int runs, std::vector<Figures>& figures) {
    std::vector<std::vector<Sample>> samples(commands.size());
    Sample sample;
    for (const auto& command : commands) {
        if (!Start(command, hook, sample)) {
            return false;
        }
    }
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Rotating the order keeps a drift of the machine's speed out of the comparison.
            const std::size_t which = (i + static_cast<std::size_t>(run)) % commands.size();
            if (!Start(commands[which], hook, sample)) {
                return false;
            }
            samples[which].push_back(sample);
        }
    }
    for (const auto& each : samples) {
        figures.push_back(Summarise(each));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: bench_startup HOOK PROGRAM BARE_PROGRAM [RUNS [ICON]]\n"
                     "  with ICON, also the bare window with one caption, with the program's kind "
                     "of widgets and with them and the icon\n";
        return 2;
    }
    const std::string hook = std::filesystem::absolute(argv[1]);
    const std::string program = std::filesystem::absolute(argv[2]);
    const std::string bareProgram = std::filesystem::absolute(argv[3]);
    const int runs = argc > 4 ? std::max(std::atoi(argv[4]), 1) : 21;

    std::vector<std::vector<std::string>> commands{{program}, {bareProgram}};
    if (argc > 5) {
        commands.push_back({bareProgram, "--caption"});
        commands.push_back({bareProgram, "--widgets"});
        commands.push_back({bareProgram, "--widgets", "--icon", argv[5]});
    }
    std::vector<Figures> figures;
    if (!StartInTurn(commands, hook, runs, figures)) {
        return 1;
    }
    const Figures& ours = figures[0];
    const Figures& bare = figures[1];
    const std::string subject = std::filesystem::path(program).filename().string() + ", " +
                                std::to_string(runs) + " starts";
    PrintComparison("Start-up: QApplication built", subject, ours.application, bare.application);
    PrintComparison("Start-up: window exposed", subject, ours.exposed, bare.exposed);
    PrintComparison("Start-up: first frame", subject, ours.painted, bare.painted,
                    bench::Mebibytes(static_cast<long>(ours.peakKib.median)) + " (bare " +
                        bench::Fixed(bare.peakKib.median / 1024, 1) + ")");
    PrintComparison("Start-up: CPU time to first frame", subject, ours.cpu, bare.cpu);
    if (figures.size() > 2) {
        PrintComparison("Start-up: window exposed", "bare + one caption, measured",
                        figures[2].exposed, bare.exposed, "", false);
        PrintComparison("Start-up: window exposed", "bare + text box, buttons", figures[3].exposed,
                        bare.exposed, "", false);
        PrintComparison("Start-up: window exposed", "bare + those + QIcon", figures[4].exposed,
                        bare.exposed, "", false);
    }
    return 0;
}
