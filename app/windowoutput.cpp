#include "app/windowoutput.h"

#include "app/librarythread.h"
#include "outputlog/outputlog.h"

namespace {

// Probes write from the library thread; the text box is the GUI thread's.
void AppendToMemo1(const std::string& Text) {
    librarythread::OnGui([&Text] { Form1->Memo1->AppendText(Text); });
}

} // namespace

void SetMainWindow(TForm1* form) {
    Form1 = form;
    patests::SetOutputSink(form != nullptr ? &AppendToMemo1 : nullptr);
}
