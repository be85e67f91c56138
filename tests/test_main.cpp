// One QApplication for the whole test program, built and initialised as the program does.

#include "app/application.h"
#include "diagnostics/patests.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QtMessageHandler previousHandler = nullptr;

// A handler name in the layout that matches no slot must fail the run.
void FailOnBrokenConnections(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (message.contains(QStringLiteral("No such slot")) ||
        message.contains(QStringLiteral("No such signal"))) {
        std::fprintf(stderr, "Broken connection: %s\n", qPrintable(message));
        std::abort();
    }
    previousHandler(type, context, message);
}

// Whether this program can start itself again, as death tests do to run each case in a fresh
// process. Under an emulator without binfmt_misc it cannot: the kernel refuses its executable.
bool CanStartItselfAgain(const char* self) {
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(self, self, "--gtest_list_tests", "--gtest_filter=-*", nullptr);
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // Qt's own offscreen screen, 800x800, is too small for the window at its designed place.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" OFFSCREEN_SCREENS_PATH);
    }
    previousHandler = qInstallMessageHandler(FailOnBrokenConnections);
    ::testing::InitGoogleTest(&argc, argv);
    // A fresh process per death test sees none of this program's threads (the hang watch, the
    // test double's callback thread); where that is impossible, the fork alone has to do. The
    // fresh process itself runs its case with the same style.
    if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    } else if (!GTEST_FLAG_GET(list_tests)) {
        const bool again = CanStartItselfAgain(argv[0]);
        GTEST_FLAG_SET(death_test_style, again ? "threadsafe" : "fast");
        if (!again) {
            std::fprintf(stderr, "note: this program cannot start itself again here; death "
                                 "tests fork without a fresh start\n");
        }
    }
    TApplication application(argc, argv);
    patests::Initialize();
    return RUN_ALL_TESTS();
}
