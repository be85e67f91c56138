#include "outputlog/outputlog.h"

#include "app/main1.h"
#include "platform/probelines.h"

namespace patests {

std::unique_ptr<std::vector<std::string>> OutputList;

void WriteToMemo(const std::string& Text) {
    Form1->Memo1->AppendText(Text);
}

void WriteLine(const std::string& Text) {
    if (!OutputList) {
        OutputList = std::make_unique<std::vector<std::string>>();
    }
    OutputList->push_back(Text);
    platform::KeepProbeLine(Text);
    WriteToMemo(OutputList->back());
}

void ClearOutputList() {
    if (OutputList) {
        OutputList->clear();
    }
    platform::ForgetProbeLines();
}

} // namespace patests
