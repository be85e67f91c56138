#pragma once

#include <QPoint>
#include <QRect>

// Where a window goes whose outer rectangle at its designed place is `window`, on a screen whose
// free area is `available`: the designed place when the window fits there, else moved only as
// far as it must to lie wholly inside. Along a side where the window is larger than the area it
// starts at the area's start, which keeps the title bar within reach.
QPoint PlaceWithin(const QRect& window, const QRect& available);
