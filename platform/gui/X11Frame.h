// The X11 back end: a window (top-level or a child of a given window) that shows the frame's
// back buffer and turns X events into the frame's callbacks. Events are handled when the frame
// idles; nothing blocks on the X connection.
#pragma once

#include "platform/gui/IPlatformFrame.h"

#include <memory>

namespace VSTGUI {

class X11Frame {
public:
    // Null when the display cannot be opened, its default visual is not 24-bit true colour, or
    // the parent window does not exist.
    static std::unique_ptr<IPlatformFrame> create(IPlatformFrameCallback& callback, long width, long height,
                                                  void* parentWindow, const X11FrameConfig* config);
};

} // namespace VSTGUI
