#pragma once

// The output log: every text a probe writes goes through WriteLine, which keeps it in
// OutputList and hands it at once to the log's sink: the main window's text box, or stdout in
// the report mode.

#include <memory>
#include <string>
#include <vector>

namespace patests {

// Texts of the running probe, in order. Null until the first WriteLine of the process.
extern std::unique_ptr<std::vector<std::string>> OutputList;

// Where the log's texts go. Each text is shown as new line(s): every CR LF inside it starts a
// further line.
using OutputSink = void (*)(const std::string& Text);
// Null discards the texts.
void SetOutputSink(OutputSink sink);

// Hands the text to the sink without keeping it.
void WriteToMemo(const std::string& Text);

// Keeps the text in OutputList and hands it to the sink.
void WriteLine(const std::string& Text);
// WriteLine for each text in turn.
void WriteLines(const std::vector<std::string>& texts);

// Empties OutputList if it exists.
void ClearOutputList();

} // namespace patests
