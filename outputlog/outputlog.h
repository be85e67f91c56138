#pragma once

// The output log: every text a probe writes goes through WriteLine, which keeps it in
// OutputList and shows it in the main window's text box at once.

#include <memory>
#include <string>
#include <vector>

namespace patests {

// Texts of the running probe, in order. Null until the first WriteLine of the process.
extern std::unique_ptr<std::vector<std::string>> OutputList;

// Appends the text to the text box as new line(s) without keeping it.
void WriteToMemo(const std::string& Text);

// Keeps the text in OutputList and appends it to the text box.
void WriteLine(const std::string& Text);

// Empties OutputList if it exists.
void ClearOutputList();

} // namespace patests
