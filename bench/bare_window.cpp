// The references for start-up: an empty Qt window of the main window's size, or with --widgets
// the main window's text box and buttons, captions and geometry as app/TForm1.ui has them, built
// by hand with nothing of the program around them.
//
//   bench_bare_window [--widgets]

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <cstring>
#include <iterator>

namespace {

struct Button {
    const char* caption;
    int x;
    int y;
    int width;
};

constexpr Button kButtons[] = {
    {"GetPreferredApiIndex", 8, 8, 128}, {"TestInitTerminate", 8, 40, 128},
    {"TestErrorText", 8, 72, 128},       {"TestVersion", 148, 8, 104},
    {"TestApiInfo", 148, 40, 104},       {"TestDeviceInfo", 148, 72, 104},
    {"TestFormatInfo", 262, 8, 128},     {"TestStreams", 262, 40, 128},
};

// In the layout's order, which is the order of creation and of the tab chain.
void AddWidgets(QWidget& window) {
    auto* close = new QPushButton(QStringLiteral("Close"), &window);
    close->setGeometry(8, 367, 382, 25);
    for (int i = 0; i < 3; ++i) {
        auto* push = new QPushButton(QString::fromLatin1(kButtons[i].caption), &window);
        push->setGeometry(kButtons[i].x, kButtons[i].y, kButtons[i].width, 25);
    }
    auto* text = new QPlainTextEdit(&window);
    text->setGeometry(8, 104, 382, 256);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    for (int i = 3; i < static_cast<int>(std::size(kButtons)); ++i) {
        auto* push = new QPushButton(QString::fromLatin1(kButtons[i].caption), &window);
        push->setGeometry(kButtons[i].x, kButtons[i].y, kButtons[i].width, 25);
    }
    auto* interrupt = new QPushButton(QStringLiteral("interrupt Stream Test"), &window);
    interrupt->setGeometry(262, 72, 128, 25);
    interrupt->setEnabled(false);
    window.setWindowTitle(QStringLiteral("Test Procedures for Portaudio DLL"));
    window.move(619, 112);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    if (argc > 1 && std::strcmp(argv[1], "--widgets") == 0) {
        AddWidgets(window);
    }
    window.resize(400, 401);
    window.show();
    return application.exec();
}
