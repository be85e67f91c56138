// What a line written to the text box costs, by the way it is appended: the window's own
// TMemo::AppendText, which every WriteLine calls, against other ways of appending the same
// lines to the same text box, shown and repainted afterwards.
//
//   bench_memo [RUNS [LINES...]]   default 3 runs of 1600 and 25600 lines (the format probe's
//                                  lines at 64 and 1024 devices)

#include "app/application.h"
#include "app/main1.h"
#include "app/windowoutput.h"
#include "bench/support.h"
#include "diagnostics/patests.h"

#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <algorithm>
#include <cstdlib>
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
    {"AppendText per line (as now)",
     [](TMemo& memo, const std::vector<std::string>& lines) {
         for (const std::string& line : lines) {
             memo.AppendText(line);
         }
     }},
    {"its two edits, no scrolling",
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
    {"appendPlainText per line",
     [](TMemo& memo, const std::vector<std::string>& lines) {
         for (const std::string& line : lines) {
             memo.appendPlainText(Display(line));
         }
     }},
    // What appending costs when the lines written since the last pass of the event loop go
    // into the box together.
    {"all lines in one insertText",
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
    {"SetLines (a probe's last step)",
     [](TMemo& memo, const std::vector<std::string>& lines) { memo.SetLines(lines); }},
};

struct Result {
    const Way* way;
    int lines;
    bench::Summary time;
    double heapGrowth;
};

Result Measure(TForm1& form, const Way& way, int count, int runs) {
    const std::vector<std::string> lines = FormatProbeLines(count);
    std::vector<double> times;
    std::vector<double> heapGrowth;
    for (int run = 0; run < runs; ++run) {
        form.Memo1->ClearLines();
        QCoreApplication::processEvents();
        const std::size_t heapBefore = mallinfo2().uordblks;
        const std::int64_t start = bench::MonotonicNs();
        way.append(*form.Memo1, lines);
        QCoreApplication::processEvents();
        times.push_back(static_cast<double>(bench::MonotonicNs() - start));
        heapGrowth.push_back(static_cast<double>(mallinfo2().uordblks) -
                             static_cast<double>(heapBefore));
    }
    return {&way, count, bench::Summarise(times), bench::Summarise(heapGrowth).median};
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 3;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) {
        counts.push_back(std::max(std::atoi(argv[i]), 1));
    }
    if (counts.empty()) {
        counts = {1600, 25600};
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TApplication application(argc, argv);
    patests::Initialize();
    TForm1 form;
    SetMainWindow(&form);
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::cerr << "the window was not exposed\n";
        return 1;
    }
    for (const int count : counts) {
        std::vector<Result> results;
        for (const Way& way : kWays) {
            results.push_back(Measure(form, way, count, runs));
        }
        const double asNow = results.front().time.median;
        for (const Result& result : results) {
            bench::PrintRow(
                {std::string("Text box: ") + result.way->name, std::to_string(count) + " lines",
                 bench::Duration(result.time.median) + " " + bench::Spread(result.time),
                 bench::Duration(result.time.median / count),
                 "heap +" + bench::Mebibytes(static_cast<long>(result.heapGrowth / 1024)),
                 &result == &results.front()
                     ? ""
                     : "×" + bench::Fixed(result.time.median / asNow, 3) + " the time as now"});
        }
    }
    SetMainWindow(nullptr);
    return 0;
}
