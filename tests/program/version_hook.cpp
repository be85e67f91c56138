// Preloaded into the shipped program (unchanged) by the program_version_test: once the main
// window is exposed, presses TestVersion and compares the text box with the library's own
// answers, asked directly. Prints what it found and ends the process with 0 when they match,
// 1 otherwise; the window is never closed, so no closing message waits for a click.

#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

const char* const kTitle = "Test Procedures for Portaudio DLL";

QString Expected() {
    // Straight from the shared library the program has loaded, past the program's own code.
    void* library = dlopen("libportaudio.so.2", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return QStringLiteral("(the program has not loaded libportaudio.so.2)");
    }
    using Version = int (*)();
    using VersionText = const char* (*)();
    const auto version = reinterpret_cast<Version>(dlsym(library, "Pa_GetVersion"));
    const auto text = reinterpret_cast<VersionText>(dlsym(library, "Pa_GetVersionText"));
    if (version == nullptr || text == nullptr) {
        return QStringLiteral("(the library's version functions were not found)");
    }
    return QStringLiteral("*** Test of Pa_GetVersion and Pa_GetVersionText ***\n"
                          "Pa_GetVersion:     %1\n"
                          "Pa_GetVersionText: %2")
        .arg(version())
        .arg(QString::fromUtf8(text()));
}

[[noreturn]] void Finish(const QString& shown, const QString& expected) {
    const bool same = shown == expected;
    std::printf("%s\n--- shown ---\n%s\n--- expected ---\n%s\n",
                same ? "TestVersion shows the library's version" : "MISMATCH", qPrintable(shown),
                qPrintable(expected));
    std::fflush(stdout);
    _exit(same ? 0 : 1);
}

void PressTestVersion(QWidget* window) {
    auto* button = window->findChild<QPushButton*>(QStringLiteral("Button5"));
    auto* memo = window->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    if (button == nullptr || memo == nullptr) {
        Finish(QStringLiteral("(no Button5 or Memo1 in the window)"), Expected());
    }
    button->click();
    Finish(memo->toPlainText(), Expected());
}

class ExposeWatcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (!pressed_ && event->type() == QEvent::Show && window != nullptr && window->isWindow() &&
            window->windowTitle() == QLatin1String(kTitle)) {
            pressed_ = true;
            // After the show has been handled, as a user's click would come.
            QTimer::singleShot(0, window, [window] { PressTestVersion(window); });
        }
        return false;
    }

private:
    bool pressed_ = false;
};

void InstallWatcher() {
    QCoreApplication::instance()->installEventFilter(new ExposeWatcher);
    // A program that never shows its window fails rather than hangs.
    QTimer::singleShot(60000, [] {
        std::printf("the window was not shown within 60 s\n");
        std::fflush(stdout);
        _exit(1);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallWatcher)
