#pragma once

// What every benchmark program shares: statistics, the texts of figures, the table, the
// process's peak memory and child processes.

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

std::int64_t MonotonicNs();
// CPU time of the whole process, all threads: unlike the wall clock, not stretched by other
// processes that share the cores.
std::int64_t ProcessCpuNs();

struct Summary {
    double median = 0;
    double p25 = 0;
    double p75 = 0;
};
Summary Summarise(std::vector<double> values);

std::string Duration(double ns);
// Half the interquartile range relative to the median, e.g. "±2 %".
std::string Spread(const Summary& summary);
std::string SignedPercent(double fraction);
std::string Mebibytes(long kib);
std::string Fixed(double value, int decimals);

// Peak resident set size of this process so far.
long PeakRssKib();

struct Row {
    std::string benchmark;
    std::string subject;
    std::string median;
    std::string perLine;
    std::string peakRss;
    std::string comparison;
};
void PrintHeader();
void PrintRow(const Row& row);

struct ChildResult {
    int status = -1; // as waitpid reports it
    std::string output;
    std::int64_t spawnedAtNs = 0;
    std::int64_t cpuNs = 0; // user and system time of the child
};
// Runs the program with its stdout captured and stderr sent to /dev/null unless
// `keepStderr`; `extraEnv` entries ("NAME=value") are added to this process's environment.
ChildResult RunChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {}, bool keepStderr = true);
bool Succeeded(const ChildResult& result);

// The value after "key=" in a line of "key=value" words, or `fallback`.
double Field(const std::string& line, const std::string& key, double fallback = -1);

} // namespace bench
