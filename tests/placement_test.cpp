// Where the window opens: its designed place when the screen has room there, else wholly inside
// the screen's free area.

#include "app/placement.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The 400x401 window in a frame of 2 px borders below a 28 px title bar, at its designed place.
const QRect Framed(QPoint(619, 112), QSize(404, 431));

struct ScreenCase {
    const char* name;
    QRect available; // in logical pixels
    QPoint expected;
};

void PrintTo(const ScreenCase& screen, std::ostream* out) {
    *out << screen.name;
}

const ScreenCase Screens[] = {
    {"1920x1080 with a taskbar below", {0, 0, 1920, 1040}, {619, 112}},
    {"1024x768, a pixel to spare", {0, 0, 1024, 768}, {619, 112}},
    {"1024x600 with a panel above", {0, 24, 1024, 576}, {619, 112}},
    {"1600x1200 at 200%", {0, 0, 800, 600}, {396, 112}},
    {"1280x720 at 150%", {0, 0, 853, 480}, {449, 49}},
    {"800x480 board", {0, 0, 800, 480}, {396, 49}},
    {"1366x768 at 200% with a panel above", {0, 27, 683, 357}, {279, 27}},
    {"second screen right of the first", {1920, 0, 1280, 1024}, {1920, 112}},
    {"second screen left of the first", {-1280, 0, 1280, 1024}, {-404, 112}},
    {"wide but too short", {0, 0, 1920, 400}, {619, 0}},
    {"tall but too narrow", {0, 0, 300, 1080}, {0, 112}},
    {"320x240", {0, 0, 320, 240}, {0, 0}},
    {"320x240 right of the first screen", {1920, 0, 320, 240}, {1920, 0}},
};

class PlacementTest : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(PlacementTest, DesignedPlaceWhereItFitsElseWhollyInsideOrAtTheAreasStart) {
    const ScreenCase& screen = GetParam();
    const QPoint placed = PlaceWithin(Framed, screen.available);
    EXPECT_EQ(placed, screen.expected);
    const QRect window(placed, Framed.size());
    if (screen.available.contains(Framed)) {
        EXPECT_EQ(placed, Framed.topLeft());
    }
    if (window.width() <= screen.available.width() &&
        window.height() <= screen.available.height()) {
        EXPECT_TRUE(screen.available.contains(window));
    } else {
        // The title bar stays within reach.
        EXPECT_TRUE(screen.available.contains(placed));
    }
}

INSTANTIATE_TEST_SUITE_P(PlacementOnScreens, PlacementTest, ::testing::ValuesIn(Screens));

} // namespace
