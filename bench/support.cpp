#include "bench/support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::int64_t ProcessCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

namespace {

// Linear interpolation between closest ranks.
double Quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0;
    }
    const double position = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    const double weight = position - static_cast<double>(below);
    return sorted[below] * (1 - weight) + sorted[above] * weight;
}

std::string Format(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Display width of UTF-8 text: every character here is one column wide.
std::size_t Width(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string Pad(const std::string& text, std::size_t width) {
    const std::size_t used = Width(text);
    return text + std::string(used < width ? width - used : 0, ' ');
}

constexpr std::size_t kWidths[] = {40, 32, 16, 9, 17};

} // namespace

Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {Quantile(values, 0.5), Quantile(values, 0.25), Quantile(values, 0.75)};
}

std::string Duration(double ns) {
    const double magnitude = std::fabs(ns);
    const auto scaled = [](double value, const char* unit) {
        const char* format = std::fabs(value) >= 100  ? "%.0f"
                             : std::fabs(value) >= 10 ? "%.1f"
                                                      : "%.2f";
        return Format(format, value) + " " + unit;
    };
    if (magnitude >= 1e9) {
        return scaled(ns / 1e9, "s");
    }
    if (magnitude >= 1e6) {
        return scaled(ns / 1e6, "ms");
    }
    if (magnitude >= 1e3) {
        return scaled(ns / 1e3, "µs");
    }
    return scaled(ns, "ns");
}

std::string Spread(const Summary& summary) {
    if (summary.median <= 0) {
        return "";
    }
    const double half = (summary.p75 - summary.p25) / 2 / summary.median * 100;
    return "±" + Format(half >= 10 ? "%.0f" : "%.1f", half) + " %";
}

std::string SignedPercent(double fraction) {
    return Format("%+.1f", fraction * 100) + " %";
}

std::string Mebibytes(long kib) {
    return Format("%.1f", static_cast<double>(kib) / 1024.0) + " MiB";
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

long PeakRssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

void PrintHeader() {
    PrintRow({"Benchmark", "Case", "Median (±IQR/2)", "Per line", "Peak RSS (growth)",
              "Against the target"});
    std::string rule = "|";
    for (const std::size_t width : kWidths) {
        rule += std::string(width + 2, '-') + "|";
    }
    std::cout << rule << "--------------------|\n";
}

void PrintRow(const Row& row) {
    const std::string* cells[] = {&row.benchmark, &row.subject, &row.median, &row.perLine,
                                  &row.peakRss};
    std::string line = "|";
    for (std::size_t i = 0; i < std::size(cells); ++i) {
        line += " " + Pad(*cells[i], kWidths[i]) + " |";
    }
    std::cout << line << " " << row.comparison << " |" << std::endl;
}

ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     bool keepStderr) {
    ChildResult result;
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envStrings.emplace_back(*entry);
    }
    for (const std::string& extra : extraEnv) {
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(envStrings, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        envStrings.push_back(extra);
    }
    std::vector<char*> env;
    for (std::string& entry : envStrings) {
        env.push_back(entry.data());
    }
    env.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!keepStderr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    result.spawnedAtNs = MonotonicNs();
    const int spawnError = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawnError != 0) {
        close(fds[0]);
        std::cerr << "cannot start " << argv[0] << ": " << std::strerror(spawnError) << "\n";
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    rusage usage{};
    while (wait4(pid, &result.status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto ns = [](const timeval& time) {
        return std::int64_t{time.tv_sec} * 1'000'000'000 + std::int64_t{time.tv_usec} * 1000;
    };
    result.cpuNs = ns(usage.ru_utime) + ns(usage.ru_stime);
    return result;
}

bool Succeeded(const ChildResult& result) {
    return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
}

double Field(const std::string& line, const std::string& key, double fallback) {
    const std::string word = key + "=";
    std::size_t at = 0;
    while ((at = line.find(word, at)) != std::string::npos) {
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\n') {
            return std::strtod(line.c_str() + at + word.size(), nullptr);
        }
        at += word.size();
    }
    return fallback;
}

} // namespace bench
