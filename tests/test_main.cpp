// One QApplication for the whole test program, built and initialised as the program does.

#include "app/application.h"
#include "diagnostics/patests.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    previousHandler = qInstallMessageHandler(FailOnBrokenConnections);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    patests::Initialize();
    return RUN_ALL_TESTS();
}
