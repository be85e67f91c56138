// The library's own words: what a stand-in library writes to stdout and stderr during its calls
// (and from a thread of its own) is caught with the call, folded, and kept off the real stdout;
// a failed call carries the host API's error.

#include "diagnostics/librarymessages.h"
#include "diagnostics/patests.h"
#include "fakes/fake_portaudio.h"
#include "platform/foreigncall.h"
#include "platform/librarywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::CaughtCall;
namespace words = platform::librarywords;

void WriteFd(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        ASSERT_GT(written, 0);
        done += static_cast<std::size_t>(written);
    }
}

// A library call that writes `text` to stderr, as alsa-lib does.
void Says(const char* call, const std::string& text) {
    platform::CallForeign(call, [&] { WriteFd(STDERR_FILENO, text); });
}

struct Seen {
    std::string call;
    std::vector<std::string> lines; // folded, as stderr tells them
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> SeenOf(const std::vector<CaughtCall>& calls) {
    std::vector<Seen> seen;
    for (const CaughtCall& call : calls) {
        Seen one{patests::CallHeading(call), {}};
        for (const platform::CaughtLine& line : call.lines) {
            one.lines.push_back(patests::FoldedLine(line));
        }
        seen.push_back(std::move(one));
    }
    return seen;
}

void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.call << " {";
    for (const std::string& line : seen.lines) {
        *out << " [" << line << "]";
    }
    *out << " }";
}

// Catches for the test; the real stdout is a file, so that what reaches it can be read back.
class LibraryWordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::fflush(stdout);
        savedOut_ = ::dup(STDOUT_FILENO);
        realOut_ = std::tmpfile();
        ASSERT_NE(realOut_, nullptr);
        ::dup2(fileno(realOut_), STDOUT_FILENO);
        ASSERT_TRUE(words::StartCatching());
        words::TakeCaught();
    }
    void TearDown() override {
        words::StopCatching();
        words::TakeCaught();
        std::fflush(stdout);
        ::dup2(savedOut_, STDOUT_FILENO);
        ::close(savedOut_);
        std::fclose(realOut_);
    }
    // What the program's real stdout received.
    std::string RealStdout() {
        std::string text;
        char buffer[4096];
        std::size_t got = 0;
        std::rewind(realOut_);
        while ((got = std::fread(buffer, 1, sizeof buffer, realOut_)) > 0) {
            text.append(buffer, got);
        }
        return text;
    }

private:
    int savedOut_ = -1;
    std::FILE* realOut_ = nullptr;
};

TEST_F(LibraryWordsTest, LinesLandOnTheCallThatWroteThem) {
    Says("Pa_Initialize", "ALSA lib pcm.c:2666: Unknown PCM cards.pcm.hdmi\n");
    {
        const platform::DeviceScope device(2);
        platform::DeviceScope::Name("ghost");
        Says("Pa_OpenStream", "cannot connect nowhere:out_1\nlast line without a newline");
        platform::CallForeign("Pa_CloseStream", [] { std::printf("through stdio's buffer\n"); });
    }
    platform::CallForeign("Pa_Terminate", [] {}); // quiet: no record
    Says("Pa_GetDeviceCount", "two\nparts\n");
    EXPECT_EQ(SeenOf(words::TakeCaught()),
              (std::vector<Seen>{
                  {"Pa_Initialize", {"ALSA lib pcm.c:2666: Unknown PCM cards.pcm.hdmi"}},
                  {"Device[2] ghost, Pa_OpenStream",
                   {"cannot connect nowhere:out_1", "last line without a newline"}},
                  {"Device[2] ghost, Pa_CloseStream", {"through stdio's buffer"}},
                  {"Pa_GetDeviceCount", {"two", "parts"}},
              }));
    EXPECT_EQ(RealStdout(), "");
}

TEST_F(LibraryWordsTest, RepeatedLinesFoldInOrderOfFirstAppearance) {
    Says("Pa_OpenStream", "a\nb\na\nc\na\nb\n");
    Says("Pa_CloseStream", "a\n"); // another call: not folded with the first
    EXPECT_EQ(SeenOf(words::TakeCaught()),
              (std::vector<Seen>{{"Pa_OpenStream", {"a (3 times)", "b (2 times)", "c"}},
                                 {"Pa_CloseStream", {"a"}}}));
}

TEST_F(LibraryWordsTest, LinesBetweenCallsAreTheLibraryThreads) {
    Says("Pa_StartStream", "started\n");
    std::thread own([] {
        WriteFd(STDERR_FILENO, "xrun!\n");
        WriteFd(STDOUT_FILENO, "xrun!\nunfinished");
    });
    own.join();
    const std::vector<CaughtCall> caught = words::TakeCaught();
    EXPECT_EQ(SeenOf(caught), (std::vector<Seen>{{"Pa_StartStream", {"started"}},
                                                 {"from the library's own thread",
                                                  {"xrun! (2 times)", "unfinished"}}}));
    ASSERT_EQ(caught.size(), 2u);
    EXPECT_TRUE(caught[1].call.empty());
    EXPECT_EQ(RealStdout(), "");
}

// More than any pipe holds, from the call and from a thread of the library at once: the reader
// drains while they write, nothing is lost, nothing reaches the real stdout.
TEST_F(LibraryWordsTest, ALotOfTextIsNeitherLostNorBlocking) {
    constexpr int kLines = 40000; // about 2 MiB each way
    const auto many = [](const char* tag) {
        std::string text;
        for (int i = 0; i < kLines; ++i) {
            text += std::string(tag) + " line " + std::to_string(i) + std::string(30, '.') + "\n";
        }
        return text;
    };
    const std::string fromCall = many("call");
    const std::string fromThread = many("thread");
    platform::CallForeign("Pa_OpenStream", [&] {
        std::thread own([&] { WriteFd(STDOUT_FILENO, fromThread); });
        WriteFd(STDERR_FILENO, fromCall);
        own.join();
    });
    const std::vector<CaughtCall> caught = words::TakeCaught();
    ASSERT_EQ(caught.size(), 1u);
    ASSERT_EQ(caught[0].lines.size(), 2u * kLines);
    int call = 0;
    int thread = 0;
    for (const platform::CaughtLine& line : caught[0].lines) {
        EXPECT_EQ(line.count, 1);
        // Each writer's lines come in the order written.
        const bool fromTheCall = line.text.rfind("call ", 0) == 0;
        int& next = fromTheCall ? call : thread;
        EXPECT_EQ(line.text, std::string(fromTheCall ? "call" : "thread") + " line " +
                                 std::to_string(next) + std::string(30, '.'));
        ++next;
    }
    EXPECT_EQ(call, kLines);
    EXPECT_EQ(thread, kLines);
    EXPECT_EQ(RealStdout(), "");
}

TEST_F(LibraryWordsTest, AFailedCallCarriesTheHostError) {
    fakepa::Install(fakepa::TalkingGhost(paUnanticipatedHostError));
    patests::TestStreams();
    const std::vector<CaughtCall> caught = words::TakeCaught();
    EXPECT_EQ(SeenOf(caught),
              (std::vector<Seen>{{"Device[0] ghost, Pa_OpenStream: Unanticipated host error; ALSA "
                                  "error -2 (No such file or directory)",
                                  {"ALSA lib: no such port"}}}));
    ASSERT_EQ(caught.size(), 1u);
    ASSERT_TRUE(caught[0].hostError);
    EXPECT_EQ(caught[0].hostError->code, -2);
    EXPECT_EQ(caught[0].hostError->hostApiType, paALSA);
}

// pa_front.c sets the host error only with paUnanticipatedHostError and never clears it: after
// another failure it is an older call's, so it is not read.
TEST_F(LibraryWordsTest, OtherFailuresCarryNoHostError) {
    fakepa::Install(fakepa::TalkingGhost(paInvalidDevice));
    patests::TestStreams();
    EXPECT_EQ(SeenOf(words::TakeCaught()),
              (std::vector<Seen>{
                  {"Device[0] ghost, Pa_OpenStream: Invalid device", {"ALSA lib: no such port"}}}));
    const std::vector<std::string> names = fakepa::CallNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Pa_GetLastHostErrorInfo"), 0);
}

// pa_front.c's record before any host error: host API (PaHostApiTypeId)-1.
TEST_F(LibraryWordsTest, AHostErrorNotSetYetIsNone) {
    fakepa::Scenario scenario = fakepa::TalkingGhost(paUnanticipatedHostError);
    scenario.hostError = {};
    fakepa::Install(scenario);
    patests::TestStreams();
    EXPECT_EQ(SeenOf(words::TakeCaught()),
              (std::vector<Seen>{{"Device[0] ghost, Pa_OpenStream: Unanticipated host error",
                                  {"ALSA lib: no such port"}}}));
}

TEST_F(LibraryWordsTest, ALibraryWithoutTheFunctionHasNoHostError) {
    fakepa::Install(fakepa::TalkingGhost(paUnanticipatedHostError));
    portaudiolibrary::Functions without = fakepa::Functions();
    without.Pa_GetLastHostErrorInfo = nullptr;
    portaudiolibrary::Provide(&without, fakepa::kName);
    patests::TestStreams();
    portaudiolibrary::Provide(&fakepa::Functions(), fakepa::kName);
    EXPECT_EQ(SeenOf(words::TakeCaught()),
              (std::vector<Seen>{{"Device[0] ghost, Pa_OpenStream: Unanticipated host error",
                                  {"ALSA lib: no such port"}}}));
}

} // namespace
