// Fixtures of the editor tests: a small synth model, a control of the toolkit that records what
// reaches it, and an editor window that holds the managers the toolkit asks for.
#pragma once

#include "editor/EBitmapManager.h"
#include "editor/EControlEx.h"
#include "editor/EControlFactory.h"
#include "editor/EEditorInterface.h"
#include "editor/EFrame.h"
#include "editor/EViewManager.h"
#include "editor/EditorTables.h"
#include "model/DeviceDescription.h"
#include "model/Parameter.h"
#include "model/RemoteDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace edtest {

using namespace VSTGUI;

// The small synth the editor tests run on; they find parameters by "set/name", such as "Filter
// 1/Cutoff", so names here are part of the tests. Some entries are edge cases: "Flat" runs from 5
// to 5 and has no range to scale by, and "Panel Part" reaches 15 while its list names just 0 to 3.
// "Mode Not Low" tests for 0 and inverts the result, so Resonance has its condition met for Mode 1
// to 3 and not for 0.
inline const char* const kFixtureDescription = R"(<?xml version="1.0" encoding="UTF-8"?>
<Remotedevice name="Editor Fixture" device="NX">
  <ParameterSets>
    <ParameterSet name="Filter 1">
      <Parameter name="Cutoff" minValue="0" maxValue="127" defaultValue="64" part="all"/>
      <Parameter name="Mode" maxValue="3" part="all" valuelist="Filter Modes"/>
      <Parameter name="Resonance" part="all" condition="Mode Not Low"/>
      <Parameter name="Flat" minValue="5" maxValue="5" part="all"/>
    </ParameterSet>
    <ParameterSet name="Filter Envelope">
      <Parameter name="Attack" part="all"/>
      <Parameter name="Decay" part="all"/>
    </ParameterSet>
    <ParameterSet name="Multi Parameters">
      <Parameter name="Panel Part" maxValue="15" part="none" valuelist="Panel Parts"/>
    </ParameterSet>
    <ParameterSet name="Internal MIDI Standard Parameters">
      <Parameter name="01 Modulation Wheel" part="all"/>
    </ParameterSet>
    <ParameterSet name="Internal Debug">
      <Parameter name="Level" part="none"/>
    </ParameterSet>
    <ParameterSet name="OrvixControl">
      <Parameter name="Display Parameter" maxValue="0" part="none" valuelist="Val Display Parameter"/>
      <Parameter name="Display Value" maxValue="0" part="none" valuelist="Val Display Value"/>
      <Parameter name="Display Original Value" maxValue="0" part="none" valuelist="Val Display Original Value"/>
      <Parameter name="Display Part" maxValue="0" part="none" valuelist="Val Display Part"/>
      <Parameter name="Context Menu" maxValue="1" part="none"/>
      <Parameter name="Volume" part="all"/>
    </ParameterSet>
    <ParameterSet name="Browser 0">
      <Parameter name="Selected Bank" part="none"/>
    </ParameterSet>
  </ParameterSets>
  <Valuelists>
    <Valuelist name="Filter Modes" type="text">
      <Entry index="0">LP</Entry><Entry index="1">HP</Entry><Entry index="2">BP</Entry><Entry index="3">BS</Entry>
    </Valuelist>
    <Valuelist name="Panel Parts" type="text">
      <Entry index="0">Part 1</Entry><Entry index="1">Part 2</Entry><Entry index="2">Part 3</Entry>
      <Entry index="3">Part 4</Entry>
    </Valuelist>
    <Valuelist name="Val Display Parameter" type="text"><Entry index="0"/></Valuelist>
    <Valuelist name="Val Display Value" type="text"><Entry index="0"/></Valuelist>
    <Valuelist name="Val Display Original Value" type="text"><Entry index="0"/></Valuelist>
    <Valuelist name="Val Display Part" type="text"><Entry index="0"/></Valuelist>
  </Valuelists>
  <Conditionsets>
    <Condition name="Mode Not Low" operand="or" result="inverted">
      <Test type="equal" minvalue="0" maxvalue="0" param="Filter 1/Mode"/>
    </Condition>
    <Condition name="Mode Is HP" operand="or" result="normal">
      <Test type="equal" minvalue="1" maxvalue="1" param="Filter 1/Mode"/>
    </Condition>
  </Conditionsets>
</Remotedevice>
)";

inline std::unique_ptr<CRemoteDevice> makeModel() {
    auto model = std::make_unique<CRemoteDevice>();
    // The parser takes bytes and a length; the string supplies the length and stays alive during
    // the call.
    const std::string text = kFixtureDescription;
    ParseRemoteDeviceXml(model.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return model;
}

// A control of the toolkit: filled with its colour, it takes a click as its value (top 0,
// bottom 1) and records the draws and clicks it got.
class TestControl : public CControl, public EControlEx {
public:
    TestControl(const CRect& size, CControlListener* listener, long tag, CColor color = kRedCColor)
        : CControl(size, listener, tag), color(color) {}
    // Takes over the colour but not the counters or siblings, so a copy starts with 0 draws and 0
    // clicks of its own.
    TestControl(const TestControl& other) : CControl(other), EControlEx(other), color(other.color) {}

    const char* getClassName() const override { return "TestControl"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "TestControl") == 0 || CControl::isTypeOf(s);
    }
    // The caller receives a new object and the reference that comes with it.
    CView* newCopy() const override { return new TestControl(*this); }

    void draw(CDrawContext* context) override {
        // A hidden control returns before the counter, so draws counts the times it really
        // painted. The base is named to ask for the visibility kept by EControlEx.
        if (!EControlEx::isVisible()) return;
        beginDraw(context);
        ++draws;
        context->setFillColor(color);
        context->drawRect(size, kDrawFilled);
        endDraw(context);
    }
    // Goes through a whole edit in one call, in the order a real control would: interaction, edit,
    // value, notice, and the ends in reverse. The value is set before valueChanged so that a
    // listener reads the new one. A click 5 pixels below the top of a control 20 high gives 0.25.
    CMouseEventResult onMouseDown(CPoint& where, const long& buttons) override {
        if (!EControlEx::isVisible()) return kMouseEventNotHandled;
        ++clicks;
        beginInteraction();
        beginEdit();
        setValue(static_cast<float>((where.y - size.top) / size.height()));
        valueChanged();
        endEdit();
        endInteraction();
        // Tells the frame that no move or release is needed; the edit has already been closed
        // above.
        return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }

    CColor color;
    int draws = 0;
    int clicks = 0;
    // Filled by the bindSiblings function that TestControls installs, so a test can see which
    // siblings were resolved.
    EResolvedSiblings siblings;
};

// Installs the test control for the given type codes; the rows go back to the built-in ones when
// the guard ends.
class TestControls {
public:
    // Changes a table shared by the process, so the guard has to exist before the editor creates
    // its controls and must outlive that step.
    explicit TestControls(std::vector<int> types = {kTypeKnob, kTypeMenu, kTypeRadioButton, kTypeStaticText,
                                                    kTypeVUSlider, kTypePatchBrowser, kTypeADSTREnvelope,
                                                    kTypeTextEdit, kTypeTextSlider, kTypeArpEdit}) {
        for (int type : types) {
            EControlKind kind;
            // The control is painted in the view's foreground colour, which lets a test recognise
            // it by a pixel.
            kind.create = [](const EControlArgs& a) -> CView* {
                auto* c = new TestControl(a.size, a.listener, a.tag, a.foreColor);
                return c;
            };
            // The same number for whichever type is installed, including types that have other
            // siblings in the real editor.
            kind.siblingCount = [](CView*) { return 4; };
            kind.bindSiblings = [](EViewObject&, CView* control, const EResolvedSiblings& s,
                                   CNotificationListener*) {
                // The function gets a plain CView; a control of another class is passed over.
                if (auto* t = dynamic_cast<TestControl*>(control)) t->siblings = s;
            };
            installControlKind(type, kind);
        }
    }
    // The reset names no types, so the end of one guard also drops the kinds of a second one still
    // alive.
    ~TestControls() { resetControlKinds(); }
};

// The editor window around a frame: the managers, the model and the part it shows.
class TestEditor : public VSTGUIEditorInterface,
                   public EEditorInterface,
                   public CControlListener,
                   public CNotificationListener {
public:
    // The manager gets a plain pointer to the model, which stays owned by this class.
    TestEditor() : model(makeModel()) { views.setModel(model.get()); }
    ~TestEditor() override {
        // The views are cleared while the frame and its controls still exist; after that the frame
        // loses the reference it got from new.
        views.clear();
        if (frame) frame->forget();
    }

    // The editor keeps the frame's reference and the caller merely borrows the pointer. Call it
    // once per editor, since the destructor releases just the frame stored last.
    EFrame* openFrame(const CRect& size = CRect(0, 0, 200, 150)) {
        auto* f = new EFrame(size, nullptr, this);
        frame = f;
        return f;
    }

    int getCurrentPart() const override { return currentPart; }
    // Finds the parameter instance behind a control, or null if the control has no EControlEx side
    // or no CParameter. Part -1 means the part being shown: with currentPart 2 such a control gets
    // the instance of part 2, while a control fixed to part 5 gets that of part 5 whatever is
    // shown.
    CParameterInstance* getInstanceForControl(CControl* control) override {
        auto* ex = dynamic_cast<EControlEx*>(control);
        auto* p = ex ? dynamic_cast<CParameter*>(ex->getParameter()) : nullptr;
        if (!p) return nullptr;
        return p->getInstance(ex->getPart() == -1 ? currentPart : ex->getPart());
    }
    EBitmapManager* getBitmapManager() override { return &bitmaps; }
    EViewManager* getViewManager() override { return &views; }
    CRemoteDevice* getModel() override { return model.get(); }
    CControlListener* getControlListener() override { return this; }
    void valueChanged(CControl* control) override { changed.push_back(control); }
    void parameterContentChanged(CNotificationCaster* parameter, int part) override {
        // The cast is unchecked, so this listener may be registered with CParameter objects only.
        // The part is not recorded.
        contentChanges.push_back(static_cast<CParameter*>(parameter));
    }

    // Declared before views so that it is destroyed after them, as they hold a pointer to it.
    std::unique_ptr<CRemoteDevice> model;
    EBitmapManager bitmaps;
    EViewManager views;
    // A plain field: a test that changes it has to tell the views itself.
    int currentPart = 0;
    // Controls in the order they reported a change, with repeats; the pointers are not owned and
    // are good while the controls live.
    std::vector<CControl*> changed;
    std::vector<CParameter*> contentChanges;
};

} // namespace edtest
