#pragma once

// The command line of a Google Benchmark program that also runs a Qt application.

#include <benchmark/benchmark.h>

#include <vector>

namespace bench {

struct BenchmarkArguments {
    // What Google Benchmark left over, the program's name first; null-terminated for Qt.
    std::vector<char*> values;
    int count = 0;
};

// Lets Google Benchmark take its flags, with `repetitionsFlag` ("--benchmark_repetitions=N") and
// aggregates only as defaults that flags given on the command line override.
inline BenchmarkArguments TakeBenchmarkFlags(int argc, char** argv, const char* repetitionsFlag) {
    static char aggregatesFlag[] = "--benchmark_display_aggregates_only=true";
    BenchmarkArguments arguments;
    // Google Benchmark only reads the flags; Qt's interface wants them writable.
    arguments.values = {argv[0], const_cast<char*>(repetitionsFlag), aggregatesFlag};
    arguments.values.insert(arguments.values.end(), argv + 1, argv + argc);
    arguments.count = static_cast<int>(arguments.values.size());
    arguments.values.push_back(nullptr);
    benchmark::Initialize(&arguments.count, arguments.values.data());
    return arguments;
}

} // namespace bench
