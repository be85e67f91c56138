#include "app/main1.h"

#include "diagnostics/patests.h"
#include "outputlog/outputlog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>

#include <exception>
#include <string>

TForm1* Form1 = nullptr;

namespace {

// The width the caption needs in `font`: its own plus the margins and frame that the style
// puts around a push button's contents.
double CaptionWidth(const QPushButton& button, const QFont& font) {
    QStyleOptionButton option;
    option.initFrom(&button);
    const int around = button.style()
                           ->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, 0), &button)
                           .width();
    return QFontMetricsF(font).horizontalAdvance(button.text()) + around;
}

double FontSize(const QFont& font) {
    return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
}

QFont Resized(QFont font, double size) {
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(size);
    } else {
        font.setPixelSize(static_cast<int>(size));
    }
    return font;
}

// The layout's widths are fixed, so a caption that does not fit in the inherited font gets the
// largest smaller one it fits in, in steps of half a point (or a pixel). Below half the size it
// would not be legible anyway.
void FitCaption(QPushButton& button) {
    const QFont inherited = button.font();
    const double step = inherited.pointSizeF() > 0 ? 0.5 : 1;
    const double smallest = FontSize(inherited) / 2;
    QFont font = inherited;
    for (double size = FontSize(inherited);
         CaptionWidth(button, font) > button.width() && size - step >= smallest;) {
        size -= step;
        font = Resized(inherited, size);
    }
    if (font != inherited) {
        button.setFont(font);
    }
}

} // namespace

const char* const TForm1::ClosingMessage =
    "Portaudio.dll probably crashes the Application on Close if You only request "
    "informations.\rThe App does not chrash once You have opened any Output or Input. (Stream "
    "Test)\r\rThis is a known Bug of one specific Portaudio.dll !  Thanks";

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    for (QPushButton* button : findChildren<QPushButton*>()) {
        FitCaption(*button);
    }
    // The layout's own position is ignored for a top-level window.
    move(619, 112);
    resize(400, 401);
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TForm1::FormClose() {
    QMessageBox::information(this, QString(), QString::fromLatin1(ClosingMessage));
}

void TForm1::ShowOutputList() {
    Memo1->ClearLines();
    if (patests::OutputList) {
        Memo1->SetLines(*patests::OutputList);
    }
    patests::ClearOutputList();
}

void TForm1::EnableTestButtons(bool Enable) {
    for (QPushButton* button :
         {Button1, Button2, Button3, Button4, Button5, Button6, Button7, Button8, Button9}) {
        button->setEnabled(Enable);
    }
    Button10->setEnabled(!Enable);
}

void TForm1::Button1Click() {
    close();
}

void TForm1::Button2Click() {
    Memo1->ClearLines();
    Memo1->AppendText("*** test of GetPreferredApiIndex ***");
    const int index = patests::GetPreferredApiIndex();
    Memo1->AppendText("GetPreferredApiIndex = " + std::to_string(index));
    patests::ClearOutputList();
}

void TForm1::Button3Click() {
    patests::TestInitTerminate();
    ShowOutputList();
}

void TForm1::Button4Click() {
    patests::TestErrorText();
    ShowOutputList();
}

void TForm1::Button5Click() {
    patests::TestVersion();
    ShowOutputList();
}

void TForm1::Button6Click() {
    patests::TestApiInfo();
    ShowOutputList();
}

void TForm1::Button7Click() {
    patests::TestDeviceInfo();
    ShowOutputList();
}

void TForm1::Button8Click() {
    patests::TestFormatInfo();
    ShowOutputList();
}

void TForm1::Button9Click() {
    EnableTestButtons(false);
    // A fault that ends the probe must not leave every button disabled.
    struct BackToIdle {
        TForm1* form;
        ~BackToIdle() {
            if (std::uncaught_exceptions() > 0) {
                patests::StreamTestInterrupted = false;
                form->EnableTestButtons(true);
            }
        }
    } backToIdle{this};
    Memo1->ClearLines();
    patests::TestStreams();
    patests::ClearOutputList();
    EnableTestButtons(true);
}

void TForm1::Button10Click() {
    patests::StreamTestInterrupted = true;
}
