// Texts a signal handler writes: numbers without the C library, and the copy of the probe's
// lines for the crash note.

#include "platform/probelines.h"
#include "platform/signalsafe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(SignalSafeText, WritesNumbersAsTheNotesNeedThem) {
    struct Case {
        std::string expected;
        void (*write)(platform::SignalSafeText&);
    };
    // The smallest 64-bit integer has no positive counterpart, so negating it before writing the
    // digits would overflow. Seconds takes milliseconds and rounds to tenths, leaving out a zero
    // tenth: 50 gives "0.1", 999 gives "1" and 52340 gives "52.3".
    const Case cases[] = {
        {"0", [](platform::SignalSafeText& t) { t.Decimal(0); }},
        {"-42", [](platform::SignalSafeText& t) { t.Decimal(-42); }},
        {"-9223372036854775808",
         [](platform::SignalSafeText& t) { t.Decimal(std::numeric_limits<std::int64_t>::min()); }},
        {"0x0", [](platform::SignalSafeText& t) { t.Hex(0); }},
        {"0x8", [](platform::SignalSafeText& t) { t.Hex(8); }},
        {"0x7fba936a85d8", [](platform::SignalSafeText& t) { t.Hex(0x7fba936a85d8); }},
        {"0", [](platform::SignalSafeText& t) { t.Seconds(0); }},
        {"0.1", [](platform::SignalSafeText& t) { t.Seconds(50); }},
        {"1", [](platform::SignalSafeText& t) { t.Seconds(999); }},
        {"10", [](platform::SignalSafeText& t) { t.Seconds(10000); }},
        {"52.3", [](platform::SignalSafeText& t) { t.Seconds(52340); }},
    };
    for (const Case& c : cases) {
        platform::SignalSafeText text(false);
        c.write(text);
        EXPECT_EQ(text.View(), c.expected);
    }
}

// The buffer holds 512 characters, so the last 88 of the 600 are dropped and the beginning is
// kept.
TEST(SignalSafeText, AKeptTextIsCutAtItsBuffer) {
    platform::SignalSafeText text(false);
    text.Add(std::string(600, 'x'));
    EXPECT_EQ(text.View(), std::string(512, 'x'));
}

class ProbeLines : public ::testing::Test {
protected:
    // The kept lines outlive a test object, so they are cleared to keep them out of the next test.
    void TearDown() override { platform::ForgetProbeLines(); }

    static std::string Written() {
        platform::SignalSafeText text(false);
        platform::WriteProbeLines(text);
        return std::string(text.View());
    }
};

// Each line is written as a newline, four spaces and its text, so an empty line still leaves its
// indent. "a\r\nb\r\n" gives "a", "b" and an empty last line. With nothing kept, the result is "
// none".
TEST_F(ProbeLines, KeepsTheLinesUntilForgottenWithCrLfAsNewLines) {
    platform::ForgetProbeLines();
    EXPECT_EQ(Written(), " none");
    platform::KeepProbeLine("*** Test ***");
    platform::KeepProbeLine("");
    platform::KeepProbeLine("a\r\nb\r\n");
    EXPECT_EQ(Written(), "\n    *** Test ***\n    \n    a\n    b\n    ");
    platform::ForgetProbeLines();
    platform::KeepProbeLine("next");
    EXPECT_EQ(Written(), "\n    next");
}

TEST_F(ProbeLines, LinesBeyondItsRoomAreCounted) {
    platform::ForgetProbeLines();
    platform::KeepProbeLine("first");
    // These 17 MiB do not fit, so the line is left out whole and counted, not cut. The shorter
    // line after it is still kept, and the count comes last.
    platform::KeepProbeLine(std::string(std::size_t{17} << 20, 'x'));
    platform::KeepProbeLine("last");
    EXPECT_EQ(Written(), "\n    first\n    last\n    (1 more lines left out)");
}

} // namespace
