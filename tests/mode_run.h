#pragma once

// Runs a command-line mode in this process as main does, its stdout split into lines. The mode
// installs its SIGINT and SIGTERM handlers and the stdout sink; this process gets its own back.

#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"
#include "terminal/commandline.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

struct Printed {
    int status = 0;
    std::vector<std::string> lines;
};

inline Printed RunCommand(const QStringList& arguments, CommandLine::Mode mode,
                          int (*run)(const CommandLine&)) {
    const CommandLine command =
        ParseCommandLine(QStringList{QStringLiteral("portaudio-diagnostics")} + arguments);
    EXPECT_EQ(command.mode, mode) << command.error.toStdString();
    struct sigaction interrupt {};
    struct sigaction terminate {};
    sigaction(SIGINT, nullptr, &interrupt);
    sigaction(SIGTERM, nullptr, &terminate);
    testing::internal::CaptureStdout();
    Printed printed;
    printed.status = run(command);
    const std::string out = testing::internal::GetCapturedStdout();
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGTERM, &terminate, nullptr);
    patests::SetOutputSink(nullptr);
    patests::ClearOutputList();
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        printed.lines.push_back(out.substr(start, end - start));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return printed;
}
