#include "app/windowoutput.h"

#include "outputlog/outputlog.h"

namespace {

void AppendToMemo1(const std::string& Text) {
    Form1->Memo1->AppendText(Text);
}

} // namespace

void SetMainWindow(TForm1* form) {
    Form1 = form;
    patests::SetOutputSink(form != nullptr ? &AppendToMemo1 : nullptr);
}
