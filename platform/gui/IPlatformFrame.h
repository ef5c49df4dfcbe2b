// The seam between a frame and the window system. A frame without a platform frame is headless:
// it still draws into its back buffer, and input reaches it through IPlatformFrameCallback (see
// HeadlessInput). The X11 platform frame shows the back buffer in a window and turns X events
// into the same callbacks.
#pragma once

#include "platform/gui/CRect.h"
#include "platform/gui/Events.h"

#include <functional>
#include <string>

namespace VSTGUI {

class COffscreenContext;

enum class PlatformType {
    kDefault,  // X11 when a display can be opened, else headless
    kHeadless, // no window
    kX11       // an X11 window, a child of the given window id or a top-level window
};

class IPlatformFrameConfig {
public:
    virtual ~IPlatformFrameConfig() = default;
};

struct X11FrameConfig : IPlatformFrameConfig {
    std::string display; // empty: $DISPLAY
    std::string title;   // of a top-level window
};

// What a platform frame calls on its frame. Coordinates are the frame's.
class IPlatformFrameCallback {
public:
    virtual ~IPlatformFrameCallback() = default;
    virtual CMouseEventResult platformOnMouseDown(CPoint& where, long buttons) = 0;
    virtual CMouseEventResult platformOnMouseMoved(CPoint& where, long buttons) = 0;
    virtual CMouseEventResult platformOnMouseUp(CPoint& where, long buttons) = 0;
    virtual CMouseEventResult platformOnMouseExited(CPoint& where, long buttons) = 0;
    virtual bool platformOnMouseWheel(const CPoint& where, float distance, long buttons) = 0;
    virtual long platformOnKeyDown(VstKeyCode& key) = 0;
    virtual long platformOnKeyUp(VstKeyCode& key) = 0;
    // The window system lost the pixels of `rect` and wants them shown again.
    virtual void platformOnExpose(const CRect& rect) = 0;
};

class IPlatformFrame {
public:
    virtual ~IPlatformFrame() = default;
    virtual PlatformType getType() const = 0;
    // The window id (an X11 Window as a pointer-sized integer).
    virtual void* getSystemWindow() const = 0;
    // Shows `rect` of the back buffer.
    virtual void present(const COffscreenContext& backBuffer, const CRect& rect) = 0;
    virtual void setSize(long width, long height) = 0;
    // Handles every pending window-system event without blocking.
    virtual void processEvents() = 0;
    // No callbacks from now on; processEvents returns after the event being handled.
    virtual void detach() = 0;
    // The display the window lives on (X11), for windows of its own such as pop-ups.
    virtual std::string getDisplayName() const { return {}; }
    // Runs a drag: follows the pointer under a grab, calling `moved` (frame coordinates) for every
    // movement, until the button is released (true, the point in `releasedAt`) or the drag is
    // cancelled with Escape (false). Windows without a pointer cancel at once.
    virtual bool trackDrag(const std::function<void(const CPoint&)>& moved, CPoint& releasedAt) {
        return false;
    }
};

} // namespace VSTGUI
