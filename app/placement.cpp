/*
 * Fits a window into an area one axis at a time, by the same rule for both.
 */
#include "app/placement.h"

#include <algorithm>

namespace {

// With start 0 and length 1000, size 400 designed at 700 goes to 600; size 1200 goes to 0, as the
// start wins.
int Along(int designed, int size, int start, int length) {
    return std::max(start, std::min(designed, start + length - size));
}

} // namespace

QPoint PlaceWithin(const QRect& window, const QRect& available) {
    return {Along(window.x(), window.width(), available.x(), available.width()),
            Along(window.y(), window.height(), available.y(), available.height())};
}
