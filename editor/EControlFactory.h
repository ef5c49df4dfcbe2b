// The controls of the view types, one row per type code: how a view becomes its control and what
// the control's class adds to the toolkit's generic steps. A row with no creator makes no control
// (the view stays without one, as WebDisplay). The toolkit's classes are the built-in rows; tests
// install controls of their own and reset to the built-in ones.
#pragma once

#include "editor/EBitmap.h"
#include "editor/ESiblingRules.h"
#include "platform/gui/CControl.h"
#include "platform/gui/CFrame.h"

#include <array>
#include <functional>

class CNotificationCaster;
class CNotificationListener;
class CParameter;
class CRemoteDevice;
class EBitmapManager;
class EViewObject;

// What the creation step reads from the view.
struct EControlArgs {
    EViewObject& view;
    int type;
    VSTGUI::CRect size;
    VSTGUI::CFrame* frame;
    VSTGUI::CControlListener* listener;
    long tag;
    long style;
    VSTGUI::CColor foreColor;
    VSTGUI::CColor backColor;
    EBitmap* background; // may be null
    int subImages;
    VSTGUI::CCoord imageHeight;
};

// What the styling step hands to a class after the common settings.
struct EStyleArgs {
    EViewObject& view;
    int type;
    VSTGUI::CRect size;
    long style;
    VSTGUI::CColor foreColor;
    VSTGUI::CColor backColor;
    EBitmap* background;
    EBitmapManager* bitmaps;
};

struct EControlKind {
    // The new control with one reference, or null.
    std::function<VSTGUI::CView*(const EControlArgs&)> create;
    // The class's own styling: text, fonts, colours, ranges, steps.
    std::function<void(const EStyleArgs&, VSTGUI::CView*)> style;
    // Stages of an envelope or filter display, steps of a sequencer (the further parameters'
    // count); none when absent.
    std::function<int(VSTGUI::CView*)> siblingCount;
    // Hands the resolved further parameters to the control (dropping its earlier ones). Runs for
    // every control of the type, whether or not the names apply.
    std::function<void(EViewObject&, VSTGUI::CView*, const EResolvedSiblings&, CNotificationListener*)>
        bindSiblings;
    // Shows the parameter's value for the part; false leaves it to the generic step (the
    // normalized value).
    std::function<bool(VSTGUI::CView*, CParameter*, int part)> showValue;
    // Sets the parameter from a user edit of the control; false leaves it to the generic step
    // (the control's value as a normalized user edit).
    std::function<bool(VSTGUI::CView*, CParameter*, int part)> takeValue;
    // Brings a control that shows several parameters up to date for the part.
    std::function<void(VSTGUI::CView*, CRemoteDevice*, int part)> refresh;
    // Tells a control that shows several parameters that one of them changed (value, enabled
    // state or content).
    std::function<void(VSTGUI::CView*, CNotificationCaster*, int part)> parameterChanged;
};

// The row of a type code; null outside 0..36.
const EControlKind* findControlKind(int type);
// The row of a control's own class (for controls that belong to no view, such as the context
// menu); null for a control of no row.
const EControlKind* findControlKindOf(const VSTGUI::CView* control);
// The rows of the toolkit's control classes, one per type code (the container's included).
std::array<EControlKind, 37> builtInControlKinds();
// Replaces a row; codes outside 0..36 are ignored.
void installControlKind(int type, EControlKind kind);
// Every row back to the built-in ones.
void resetControlKinds();
