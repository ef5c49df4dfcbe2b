// The stage of the control tests: a frame of the toolkit, scripted input, a listener that keeps
// what the controls report, and film strips whose images tell themselves apart.
#pragma once

#include "editor/tests/EditorTestSupport.h"
#include "platform/gui/HeadlessInput.h"
#include "platform/gui/tests/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace edtest {

using guitest::RecordingListener;
using guitest::strip;

// A frame with the toolkit's editor window around it (model, managers, current part).
class ControlStage : public testing::Test {
protected:
    template <class T> T* add(T* view) {
        frame->addView(view);
        return view;
    }
    // Controls draw the background of their state: the normal one is role 0.
    template <class T> T* withBack(T* control, CBitmap* background) {
        control->setBitmap(kRoleNormalBack, background);
        return control;
    }
    // The grey level of a pixel of the frame after it drew.
    int grey(int x, int y) {
        frame->idle();
        return frame->getBackBuffer()->getPixel(x, y).red;
    }
    CColor pixel(int x, int y) {
        frame->idle();
        return frame->getBackBuffer()->getPixel(x, y);
    }

    TestEditor editor;
    EFrame* frame = editor.openFrame(CRect(0, 0, 300, 200));
    RecordingListener listener;
    HeadlessInput input{*frame};
};

} // namespace edtest
