/*
 * Puts each line in a process-wide list and with the platform's probe lines, then passes it to one
 * replaceable sink function; clearing empties both stores together.
 */
#include "outputlog/outputlog.h"

#include "platform/probelines.h"

namespace patests {

std::unique_ptr<std::vector<std::string>> OutputList;

namespace {

OutputSink outputSink = nullptr;

} // namespace

void SetOutputSink(OutputSink sink) {
    outputSink = sink;
}

void WriteToMemo(const std::string& Text) {
    if (outputSink != nullptr) {
        outputSink(Text);
    }
}

void WriteLine(const std::string& Text) {
    if (!OutputList) {
        OutputList = std::make_unique<std::vector<std::string>>();
    }
    OutputList->push_back(Text);
    // Both stores hold the text before the sink runs.
    platform::KeepProbeLine(Text);
    WriteToMemo(OutputList->back());
}

void WriteLines(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        WriteLine(text);
    }
}

void ClearOutputList() {
    if (OutputList) {
        // Empties the vector but keeps it allocated, so OutputList stays non-null.
        OutputList->clear();
    }
    platform::ForgetProbeLines();
}

} // namespace patests
