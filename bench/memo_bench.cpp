// What a line written to the text box costs, by the way it is appended: the window's own
// TMemo::AppendText, which every WriteLine calls, against other ways of appending the same
// lines to the same text box, shown and repainted afterwards; as Google Benchmark cases.
//
//   bench_memo [--benchmark_...]   3 repetitions, aggregates only, unless the flags say otherwise;
//                                  1600 and 25600 lines (the format probe's lines at 64 and 1024
//                                  devices)

#include "app/application.h"
#include "app/main1.h"
#include "app/windowoutput.h"
#include "bench/benchmark_arguments.h"
#include "diagnostics/patests.h"

#include <benchmark/benchmark.h>

#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <functional>
#include <iostream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> FormatProbeLines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(i % 25 == 0 ? "Device[" + std::to_string(i / 25) + "] Bench device:"
                                    : "Sample rate:\t48000 : Error: Invalid sample rate");
    }
    return lines;
}

QString Display(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct Way {
    const char* name;
    std::function<void(TMemo&, const std::vector<std::string>&)> append;
};

const Way kWays[] = {
    // The window's own, as every WriteLine calls it.
    {"AppendText",
     [](TMemo& memo, const std::vector<std::string>& lines) {
         for (const std::string& line : lines) {
             memo.AppendText(line);
         }
     }},
    {"AppendTextWithoutScrolling",
     [](TMemo& memo, const std::vector<std::string>& lines) {
         for (const std::string& line : lines) {
             QTextCursor cursor(memo.document());
             cursor.movePosition(QTextCursor::End);
             if (!memo.document()->isEmpty()) {
                 cursor.insertBlock();
             }
             cursor.insertText(Display(line));
         }
     }},
    {"appendPlainText",
     [](TMemo& memo, const std::vector<std::string>& lines) {
         for (const std::string& line : lines) {
             memo.appendPlainText(Display(line));
         }
     }},
    // What appending costs when the lines written since the last pass of the event loop go
    // into the box together.
    {"OneInsertText",
     [](TMemo& memo, const std::vector<std::string>& lines) {
         QStringList texts;
         for (const std::string& line : lines) {
             texts.append(Display(line));
         }
         QTextCursor cursor(memo.document());
         cursor.movePosition(QTextCursor::End);
         cursor.insertText(texts.join(QLatin1Char('\n')));
         memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
     }},
    // A probe's last step.
    {"SetLines", [](TMemo& memo, const std::vector<std::string>& lines) { memo.SetLines(lines); }},
};

void Append(benchmark::State& state, TForm1& form, const Way& way) {
    const auto count = static_cast<int>(state.range(0));
    const std::vector<std::string> lines = FormatProbeLines(count);
    double heapGrowth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.Memo1->ClearLines();
        QCoreApplication::processEvents();
        const std::size_t heapBefore = mallinfo2().uordblks;
        state.ResumeTiming();
        way.append(*form.Memo1, lines);
        QCoreApplication::processEvents();
        state.PauseTiming();
        heapGrowth += static_cast<double>(mallinfo2().uordblks) - static_cast<double>(heapBefore);
        state.ResumeTiming();
    }
    state.counters["per_line"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["heap"] = benchmark::Counter(heapGrowth, benchmark::Counter::kAvgIterations,
                                                benchmark::Counter::OneK::kIs1024);
}

} // namespace

int main(int argc, char** argv) {
    bench::BenchmarkArguments arguments =
        bench::TakeBenchmarkFlags(argc, argv, "--benchmark_repetitions=3");
    int& count = arguments.count;
    std::vector<char*>& args = arguments.values;
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(count, args.data());
    patests::Initialize();
    TForm1 form;
    SetMainWindow(&form);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::cerr << "the window was not exposed\n";
        return 1;
    }
    for (const Way& way : kWays) {
        benchmark::RegisterBenchmark(
            way.name, [&form, &way](benchmark::State& state) { Append(state, form, way); })
            ->Arg(1600)
            ->Arg(25600)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetMainWindow(nullptr);
    return 0;
}
