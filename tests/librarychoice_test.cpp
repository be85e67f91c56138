// The library opened at run time: a library that is not there, or a function it lacks, is a
// fault of the call that needs it, reported as a crash inside it would be; the window lives on.

#include "fault_test_support.h"
#include "form_test.h"

#include "diagnostics/portaudiolibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

const char* const kMissingFile = "libportaudio-not-installed.so.2";
// Tail of the expected report; the tests put the name of the failing function in front. From the
// file name on, the wording is the dynamic loader's own, so the match depends on its exact text.
const std::string kNotLoaded = std::string(": the PortAudio library could not be loaded: ") +
                               kMissingFile +
                               ": cannot open shared object file: No such file or directory";

// The window on a library file instead of the test double.
class LibraryFileTest : public FormTest {
protected:
    // Takes the double's table out before naming the file, because a provided table is used ahead
    // of a library file.
    void UseFile(const std::string& file) {
        portaudiolibrary::Provide(nullptr, {});
        portaudiolibrary::UseFile(file);
    }
    // The chosen file is not held in the fixture, so it would outlast this test if the default
    // were not put back.
    void TearDown() override {
        portaudiolibrary::UseFile(portaudiolibrary::kDefaultFile);
        FormTest::TearDown();
    }
};

TEST_F(LibraryFileTest, AnUninstalledLibraryIsReportedByEveryProbe) {
    UseFile(kMissingFile);
    ReportSink sink;
    CapturedStderr stderrText;
    const struct {
        int button;
        // The fault ends the handler at this call, so one press gives one report. Button 2's probe
        // is the one here that starts with a call other than Pa_Initialize.
        const char* function; // the probe's first library call
    } presses[] = {{2, "Pa_HostApiTypeIdToHostApiIndex"},
                   {3, "Pa_Initialize"},
                   {4, "Pa_Initialize"},
                   {5, "Pa_Initialize"},
                   {6, "Pa_Initialize"},
                   {7, "Pa_Initialize"},
                   {8, "Pa_Initialize"},
                   {9, "Pa_Initialize"}};
    QStringList expected;
    for (const auto& press : presses) {
        Press(press.button);
        expected << QString::fromStdString(press.function + kNotLoaded);
    }
    // Comparing the whole list also proves the order of the reports and that no press reported
    // twice.
    EXPECT_EQ(sink.reports, expected);
    EXPECT_TRUE(stderrText.Text().find("unit_tests: Pa_Initialize" + kNotLoaded + "\n") !=
                std::string::npos);
    // The stream probe's fault leaves the buttons as before the run.
    EXPECT_TRUE(form->Button9->isEnabled());
    EXPECT_FALSE(form->Button10->isEnabled());
    // The heading is written before the first library call and so survives the fault. That it
    // comes first shows that the earlier probes' lines are gone.
    EXPECT_EQ(MemoLines().first(),
              QStringLiteral("*** Test of Pa_OpenStream and Pa_CloseStream ***"));
}

TEST_F(LibraryFileTest, ALibraryInstalledMeanwhileIsFoundAtTheNextPress) {
#ifdef STANDIN_LIBRARY
    QTemporaryDir folder;
    const QString installed = folder.filePath(QStringLiteral("libportaudio.so.2"));
    // The file is named once, before it exists; the second press has to retry the load by itself,
    // so a failed load must not be remembered.
    UseFile(installed.toStdString());
    ReportSink sink;
    Press(5);
    ASSERT_EQ(sink.reports.size(), 1);
    // Only the start is compared, since the rest holds the temporary folder's path, which differs
    // from run to run.
    EXPECT_TRUE(sink.reports[0].startsWith(QStringLiteral("Pa_Initialize: the PortAudio library "
                                                          "could not be loaded: ")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(STANDIN_LIBRARY), installed));
    Press(5);
    EXPECT_EQ(sink.reports.size(), 1);
    // 1246976 is 19 * 65536 + 7 * 256, PortAudio's packed form of 19.7.0. The double answers
    // 1246720, which is 19.6.0, so these lines can't have come from it.
    EXPECT_EQ(MemoLines(), QStringList({"*** Test of Pa_GetVersion and Pa_GetVersionText ***",
                                        "Pa_GetVersion:     1246976",
                                        "Pa_GetVersionText: PortAudio stand-in V19.7.0"}));
    EXPECT_EQ(portaudiolibrary::LoadedPath(), installed.toStdString());
#else
    GTEST_SKIP() << "the stand-in library is not built for a cross build";
#endif
}

TEST_F(LibraryFileTest, AFunctionTheLibraryLacksIsAFaultOfItsCall) {
#ifdef STANDIN_WITHOUT_VERSION
    UseFile(STANDIN_WITHOUT_VERSION);
    ReportSink sink;
    Press(5);
    // The report gives the absolute path, whereas the macro may hold a relative one.
    const std::string path =
        QDir(QStringLiteral(STANDIN_WITHOUT_VERSION)).absolutePath().toStdString();
    EXPECT_EQ(sink.reports, QStringList{QString::fromStdString("Pa_GetVersion: not in " + path)});
    // The heading stands alone: the missing Pa_GetVersion ends the handler before
    // Pa_GetVersionText, which this library does have, is called.
    EXPECT_EQ(MemoLines(), QStringList{"*** Test of Pa_GetVersion and Pa_GetVersionText ***"});
    // The window lives on, and the next probe shows exactly its own lines.
    Press(3);
    EXPECT_EQ(sink.reports.size(), 1);
    EXPECT_EQ(MemoLines().first(),
              QStringLiteral("*** Test of Pa_Initialize and Pa_Terminate ***"));
    EXPECT_EQ(MemoLines().last(), QStringLiteral("Pa_Terminate:  No error"));
    EXPECT_EQ(MemoLines().size(), 7);
#else
    GTEST_SKIP() << "the stand-in library is not built for a cross build";
#endif
}

// Whether a function is there is asked without a fault: of a library file, one without the
// function, one that cannot be opened, and the double.
TEST_F(LibraryFileTest, ExportsAnswersWithoutAFault) {
#ifdef STANDIN_WITHOUT_VERSION
    const struct {
        const char* file;
        const char* function;
        bool exported;
    } cases[] = {
        {STANDIN_LIBRARY, "Pa_GetVersion", true},
        {STANDIN_WITHOUT_VERSION, "Pa_GetVersion", false},
        {STANDIN_WITHOUT_VERSION, "Pa_GetVersionText", true},
        {STANDIN_LIBRARY, "PaAlsa_EnableRealtimeScheduling", false},
        {STANDIN_LIBRARY, "Pa_NoSuchFunction", false},
        {kMissingFile, "Pa_GetVersion", false},
    };
    for (const auto& c : cases) {
        UseFile(c.file);
        // The file was named just before, so the question itself has to cope with a file that
        // cannot be opened and answer false. An exception here would fail the test.
        EXPECT_EQ(portaudiolibrary::Exports(c.function), c.exported) << c.file << " " << c.function;
    }
#else
    GTEST_SKIP() << "the stand-in library is not built for a cross build";
#endif
    // A copy of the double's table with one entry set to null stands for a library without that
    // function; the double's own table stays whole.
    portaudiolibrary::Functions lacking = fakepa::Functions();
    lacking.PaAlsa_EnableRealtimeScheduling = nullptr;
    portaudiolibrary::Provide(&lacking, fakepa::kName);
    EXPECT_FALSE(portaudiolibrary::Exports("PaAlsa_EnableRealtimeScheduling"));
    // Besides checking the opposite answer, this replaces the pointer to the local table before
    // that table goes out of scope.
    portaudiolibrary::Provide(&fakepa::Functions(), fakepa::kName);
    EXPECT_TRUE(portaudiolibrary::Exports("PaAlsa_EnableRealtimeScheduling"));
}

TEST_F(FormTest, AFunctionTheDoubleLacksIsNamedWithIt) {
    portaudiolibrary::Functions lacking = fakepa::Functions();
    // Pa_GetVersion stays in place, so the probe gets past its first library call and faults at
    // the second.
    lacking.Pa_GetVersionText = nullptr;
    portaudiolibrary::Provide(&lacking, fakepa::kName);
    ReportSink sink;
    Press(5);
    EXPECT_EQ(sink.reports, QStringList{"Pa_GetVersionText: not in the test double"});
    portaudiolibrary::Provide(&fakepa::Functions(), fakepa::kName);
}

} // namespace
