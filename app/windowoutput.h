#pragma once

#include <string>
#include <vector>

class TMemo;

// Makes `memo` the output log's sink; null for none.
void SetOutputTextBox(TMemo* memo);

// While on, the log's texts are kept instead of shown: a probe whose text box shows its run
// when it ends changes the text box once, as when the window waited for it. Turning it on or
// off forgets what was kept.
void CollectWindowOutput(bool collect);
// What was kept so far: shown when the probe's call hangs.
std::vector<std::string> CollectedWindowOutput();
