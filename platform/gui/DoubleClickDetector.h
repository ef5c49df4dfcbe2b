// Turns the second press of a button close in time and place to the first into a double click
// (the kDoubleClick flag), on the clock of the process. Used by every back end.
#pragma once

#include "platform/clock/Clock.h"
#include "platform/gui/CPoint.h"
#include "platform/gui/Events.h"

#include <cmath>
#include <cstdint>

namespace VSTGUI {

class DoubleClickDetector {
public:
    static constexpr int64_t kIntervalMs = 400;
    static constexpr CCoord kDistance = 4;

    long onMouseDown(const CPoint& where, long buttons) {
        const int64_t now = static_cast<int64_t>(platform::Clock::get().nowMs());
        const long button = buttons & kMouseButtons;
        const bool isDouble = hasLast_ && button == lastButton_ && now - lastMs_ <= kIntervalMs &&
                              std::fabs(where.x - last_.x) <= kDistance &&
                              std::fabs(where.y - last_.y) <= kDistance;
        // A third press starts over instead of making another double click.
        hasLast_ = !isDouble;
        lastMs_ = now;
        last_ = where;
        lastButton_ = button;
        return isDouble ? (buttons | kDoubleClick) : (buttons & ~kDoubleClick);
    }

private:
    bool hasLast_ = false;
    int64_t lastMs_ = 0;
    CPoint last_;
    long lastButton_ = 0;
};

} // namespace VSTGUI
