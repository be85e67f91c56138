// The reference for start-up: an empty Qt window of the main window's size.
//
//   bench_bare_window [--caption] [--widgets] [--icon FILE]
//     --caption  with one button sized to its caption: the least a window that measures text
//                before it shows pays, the start of the font system
//     --widgets  with the main window's kind of children (a text box and ten buttons)
//     --icon     with the application icon read from FILE by Qt's QIcon, every image decoded

#include <QApplication>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--caption") == 0) {
            auto* push = new QPushButton(QStringLiteral("Button"), &window);
            push->move(8, 8);
            // Sized to its caption, so the text is measured before the window shows.
            push->adjustSize();
        } else if (std::strcmp(argv[i], "--widgets") == 0) {
            auto* text = new QPlainTextEdit(&window);
            text->setGeometry(8, 104, 382, 256);
            for (int button = 0; button < 10; ++button) {
                auto* push = new QPushButton(QStringLiteral("Button"), &window);
                push->setGeometry(8 + button % 3 * 120, 8 + button / 3 * 32, 110, 25);
            }
        } else if (std::strcmp(argv[i], "--icon") == 0 && i + 1 < argc) {
            QApplication::setWindowIcon(QIcon(QString::fromLocal8Bit(argv[++i])));
        }
    }
    window.resize(400, 401);
    window.show();
    return application.exec();
}
