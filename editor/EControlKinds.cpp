// The rows of the toolkit's control classes: how each view type makes its control, styles it,
// binds its further parameters, shows a parameter value, takes a user edit and brings a control of
// several parameters up to date.
#include "editor/EButton.h"
#include "editor/EContainer.h"
#include "editor/EControlFactory.h"
#include "editor/EEditorInterface.h"
#include "editor/EEnvelope.h"
#include "editor/EKnob.h"
#include "editor/EMenu.h"
#include "editor/ENameEdit.h"
#include "editor/EPatchSaveMenu.h"
#include "editor/EPatchTable.h"
#include "editor/ERadioButton.h"
#include "editor/ERemoteTemplateTable.h"
#include "editor/ESpinButton.h"
#include "editor/EStaticText.h"
#include "editor/EStepSequencer.h"
#include "editor/EVUSlider.h"
#include "editor/EViewManager.h"
#include "editor/EViewObject.h"
#include "editor/EXYControl.h"
#include "editor/EditorTables.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/ValueList.h"

#include <algorithm>

using namespace VSTGUI;

namespace {

// Maps the view's align bits to a text alignment, testing 8 before 16: a value of 24 has both bits
// and gives left, while 0 has neither and gives centre.
CHoriTxtAlign alignOf(long align) {
    if (align & 8) return kLeftText;
    if (align & 16) return kRightText;
    return kCenterText;
}

// Tolerates a missing parameter or listener, so the binders can pass whatever a control currently
// holds, including slots that were never filled.
void drop(CParameter* parameter, CNotificationListener* listener) {
    if (parameter && listener) parameter->removeListener(listener);
}

// Takes null as drop does, so an axis or stage left without a parameter needs no test at the call.
void listen(CParameter* parameter, CNotificationListener* listener) {
    if (parameter && listener) parameter->addListener(listener);
}

// The view's "Enabled" attribute when the parameter is enabled for the part, else false.
bool enabledFor(CView* control, CParameter* parameter, int part) {
    // The parameter decides first: once it is disabled for the part, the view's attribute cannot
    // turn the control on. It must not be null here; reportTo tests that before calling.
    if (!parameter->isEnabled(part)) return false;
    EEditorInterface* editor = editorOf(control);
    EViewManager* views = editor ? editor->getViewManager() : nullptr;
    EViewObject* view = views ? views->findView(control) : nullptr;
    // A control for which no editor, view manager or view object is found has no attribute to ask,
    // and then the parameter's own state stands.
    return view ? view->getBool("Enabled") : true;
}

// Gives 0 both for a missing parameter and for one without an instance in the part. refreshXY
// takes 0 as "no scale" and skips the division.
float rangeOf(CParameter* parameter, int part) {
    CParameterInstance* instance = parameter ? parameter->getInstance(part) : nullptr;
    return instance ? instance->getRange() : 0.f;
}

// ---- creation --------------------------------------------------------------------------------

template <class Knob> CView* makeKnob(const EControlArgs& a) {
    // Fits the knob and slider classes that share this argument order. EVUSlider takes the
    // background before the image arguments and therefore has a creator of its own in the table.
    return new Knob(a.size, a.listener, a.tag, a.subImages, a.imageHeight, a.background);
}

template <class Button> CView* makeButton(const EControlArgs& a) {
    return new Button(a.size, a.listener, a.tag, a.background);
}

template <class Edit> CView* makeTextEdit(const EControlArgs& a) {
    return new Edit(a.size, a.listener, a.tag, "", a.background, a.style);
}

// ---- styling ---------------------------------------------------------------------------------

void styleKnob(const EStyleArgs&, CView* control) {
    if (auto* knob = dynamic_cast<EKnob*>(control)) knob->setZoomFactor(4.f);
}

// Sets the value range before the texts, because the texts are looked up by the button's minimum
// and maximum. Any change to the range has to stay above that lookup.
void styleButton(const EStyleArgs& s, CView* control) {
    auto* button = dynamic_cast<EButton*>(control);
    if (!button) return;
    button->setFont(kNormalFontSmall, 0, -1);
    button->setFrameColor(s.foreColor);
    button->setOnColor(s.backColor);
    button->setTextColor(s.foreColor);
    button->setStyle(s.view.getEnum("Align") | s.style);
    if (s.type == kTypeRadioButton || s.type == kTypeURLButton) {
        // The button is on at its maximum and off at its minimum. OnValue 3 gives on = 3 and off =
        // 0; OnValue 0 would make both the same, so off becomes 1 instead.
        const int on = s.view.getEnum("OnValue");
        button->setMax(static_cast<float>(on));
        button->setMin(on == 0 ? 1.f : 0.f);
    }
    // The increment and decrement types create the same class, and the view type alone decides
    // which way a click steps.
    if (auto* spin = dynamic_cast<ESpinButton*>(control))
        spin->setStepDirection(s.type == kTypeIncButton ? 1.f : -1.f);
    if (s.view.hasTextValueTable()) {
        // The table is asked for the two values the button can take, so with OnValue 3 the off
        // text is that of value 0 and the on text that of value 3.
        button->setOffText(s.view.textForValue(static_cast<int>(button->getMin())));
        button->setOnText(s.view.textForValue(static_cast<int>(button->getMax())));
    }
}

void styleStaticText(const EStyleArgs& s, CView* control) {
    auto* text = dynamic_cast<EStaticText*>(control);
    if (!text) return;
    text->setText(s.view.getString("Name").c_str());
    text->setFont(kNormalFontSmall, s.view.getEnum("FontSize"), s.view.getEnum("FontStyle"));
    text->setFontColor(s.foreColor);
    text->setShadowColor(s.backColor);
    text->setShadow(s.view.getBool("Shadow"));
    text->setAlign(s.view.getEnum("Align"));
}

// Shared by text edits, name edits and menus. The type-specific style bits are collected first and
// written with one setStyle call at the end, together with the align bits.
void styleTextDisplay(const EStyleArgs& s, CView* control) {
    auto* display = dynamic_cast<CParamDisplay*>(control);
    if (!display) return;
    long style = s.style;
    if (auto* name = dynamic_cast<ENameEdit*>(control)) {
        // Name edits and search edits are both ENameEdit objects; dragging and the extra style bit
        // go to the name edit type alone.
        name->setDragEnabled(s.type == kTypeNameEdit);
        if (s.type == kTypeNameEdit) style |= 0x2000;
    } else if (auto* edit = dynamic_cast<ETextEdit*>(control)) {
        // The view's address is handed over with the conversion proc, so the view has to outlive
        // the control's use of it. Name edits get no such proc: their text goes to the parameter
        // as it is, in takeUserEdit.
        edit->setStringToValueProc(viewStringToValue, &s.view);
    }
    // 0x600 contains the 0x400 that the plain menu's creator passes to the constructor. It has to
    // be added again because the style written below starts from s.style, which does not include
    // the creator's addition.
    if (auto* menu = dynamic_cast<EMenu*>(control); menu && !menu->isHierarchical()) style |= 0x600;
    const long align = s.view.getEnum("Align");
    display->setFont(kNormalFontSmall);
    display->setFrameColor(s.foreColor);
    display->setBackColor(s.backColor);
    display->setFontColor(s.foreColor);
    // The align value is used twice: translated for the horizontal alignment here, and as raw bits
    // in the style on the next line.
    display->setHoriAlign(alignOf(align));
    display->setStyle(align | style);
    display->setValueToStringProc(viewValueToString, &s.view);
}

void styleTable(const EStyleArgs& s, CView* control) {
    if (auto* table = dynamic_cast<ETable*>(control)) {
        table->setHeaderFont(kNormalFontSmall, 0, 1, s.foreColor);
        table->setCellFont(kNormalFontSmall, 0, 0, s.foreColor);
        table->setSelectionColour(s.backColor);
    }
}

void styleEnvelope(const EStyleArgs& s, CView* control) {
    if (auto* e = dynamic_cast<EEnvelope*>(control)) {
        e->setBackColor(s.backColor);
        e->setLineColor(s.foreColor);
    }
}

void styleSequencer(const EStyleArgs& s, CView* control) {
    if (auto* q = dynamic_cast<EStepSequencer*>(control)) {
        q->setForeColor(s.foreColor);
        q->setBackColor(s.backColor);
    }
}

void styleXY(const EStyleArgs& s, CView* control) {
    if (auto* xy = dynamic_cast<EXYControl*>(control)) {
        xy->setBackColor(s.backColor);
        xy->setForeColor(s.foreColor);
    }
}

// ---- values ----------------------------------------------------------------------------------

bool showMenuValue(CView* control, CParameter* parameter, int part) {
    auto* menu = dynamic_cast<EMenu*>(control);
    if (!menu) return false;
    menu->selectByText(parameter->getValueText(part));
    return true;
}

bool showRadioValue(CView* control, CParameter* parameter, int part) {
    auto* radio = dynamic_cast<ERadioButton*>(control);
    if (!radio) return false;
    // Passes the raw position, not the normalized value, because styleButton gave the button
    // whole-number limits taken from OnValue.
    radio->setValue(static_cast<float>(parameter->getPosition(part)));
    return true;
}

// The editor's dispatch of a user edit by the control's class; false for the generic case (the
// control's value as a normalized user edit).
bool takeUserEdit(CView* control, CParameter* parameter, int part) {
    auto* c = dynamic_cast<CControl*>(control);
    // A control without a parameter ends here, even a save menu, whose branch below does not use
    // the parameter itself.
    if (!c || !parameter) return false;
    if (auto* name = dynamic_cast<ENameEdit*>(control)) {
        parameter->setValueFromTextUser(part, name->getText());
        return true;
    }
    // Tested ahead of the EMenu branch, so a choice in the save menu runs its own handling and is
    // not written to the parameter here.
    if (auto* save = dynamic_cast<EPatchSaveMenu*>(control)) {
        save->handleSelection(part);
        return true;
    }
    if (auto* menu = dynamic_cast<EMenu*>(control)) {
        // A nested menu has no single index for its choice, so the selected path is sent as text.
        // A flat menu sends its index counted from the parameter's minimum: with a minimum of 5,
        // entry 2 becomes 7.
        if (menu->isHierarchical() || menu->parentMenu())
            parameter->setValueFromTextUser(part, menu->getSelectedPath());
        else
            parameter->setValueUser(part, parameter->getMin(part) + static_cast<int>(c->getValue()));
        return true;
    }
    // These two hold a whole-number position as their value, so it is written unscaled; the
    // generic normalized path would misread a 3.
    if (control->isTypeOf("ERadioButton") || control->isTypeOf("ETable")) {
        parameter->setValueUser(part, static_cast<int>(c->getValue()));
        return true;
    }
    // An all-parts drag ignores the given part and adds the same delta to each part's own value,
    // which keeps the distances between parts: 0.2 and 0.5 with a delta of 0.1 are sent as 0.3 and
    // 0.6.
    if (auto* fader = dynamic_cast<EVUSlider*>(control); fader && fader->isAllPartsDrag()) {
        for (int p = 0; p < CRemoteDevice::kParts; ++p)
            parameter->setNormalizedUser(p, parameter->getNormalized(p) + fader->getAllPartsDelta());
        return true;
    }
    return false;
}

// ---- controls of several parameters ----------------------------------------------------------

void reportTo(EMultiControl& control, CParameter* parameter, int part) {
    if (!parameter) return;
    control.parameterValueChanged(parameter, parameter->getNormalized(part));
    control.parameterEnabledChanged(parameter, enabledFor(&control, parameter, part));
}

void refreshEnvelope(CView* control, CRemoteDevice*, int part) {
    auto* e = dynamic_cast<EEnvelope*>(control);
    if (!e) return;
    for (int i = 0; i < e->stageCount(); ++i) {
        // Start as null because getStageParameters leaves its arguments untouched for an index out
        // of range.
        CParameter *x = nullptr, *y = nullptr, *curve = nullptr;
        e->getStageParameters(i, x, y, curve);
        reportTo(*e, x, part);
        reportTo(*e, y, part);
        reportTo(*e, curve, part);
    }
    // Stages with a bound parameter have already asked for a redraw through parameterValueChanged;
    // this covers an envelope that has none.
    e->setDirty();
}

void refreshSequencer(CView* control, CRemoteDevice*, int part) {
    auto* q = dynamic_cast<EStepSequencer*>(control);
    if (!q) return;
    for (int i = 0; i < q->stepCount(); ++i) {
        CParameter *bitfield = nullptr, *length = nullptr, *velocity = nullptr, *fourth = nullptr;
        q->getStepParameters(i, bitfield, length, velocity, fourth);
        // bindSequencer stores null as the fourth parameter, which reportTo then passes over.
        for (CParameter* p : {bitfield, length, velocity, fourth})
            reportTo(*q, p, part);
    }
    // Marks the drawn content as stale in addition to the redraw request on the next line, so the
    // steps just reported are drawn anew.
    q->setContentDirty();
    q->setDirty();
}

void refreshXY(CView* control, CRemoteDevice*, int part) {
    auto* xy = dynamic_cast<EXYControl*>(control);
    if (!xy) return;
    CParameter* x = xy->getXParameter();
    CParameter* y = xy->getYParameter();
    // Fetched once for both axes, since the ranges serve the defaults as well as the wheel step.
    const float xRange = rangeOf(x, part), yRange = rangeOf(y, part);
    if (x) {
        reportTo(*xy, x, part);
        // Brings the default to the control's normalized scale: a default of 32 in a range of 128
        // becomes 0.25. Without a range the old default is kept, which avoids a division by zero.
        if (xRange > 0) xy->setXDefault(static_cast<float>(x->getDefault(part)) / xRange);
    }
    if (y) {
        reportTo(*xy, y, part);
        if (yRange > 0) xy->setYDefault(static_cast<float>(y->getDefault(part)) / yRange);
    }
    // A missing axis counts as 100 steps.
    const float larger = std::max(x ? xRange : 100.f, y ? yRange : 100.f);
    if (larger > 0) xy->setWheelInc(1.f / larger);
    // This shape has a third parameter besides the two axes, and it is reported last in the same
    // way.
    if (auto* classic = dynamic_cast<EOscClassicShape*>(control))
        reportTo(*classic, classic->getWaveParameter(), part);
}

void refreshFader(CView* control, CRemoteDevice*, int part) {
    auto* fader = dynamic_cast<EVUSlider*>(control);
    if (!fader) return;
    for (CParameter* p : {fader->getMainParameter(), fader->getMeterParameter()})
        if (p) fader->parameterValueChanged(p, p->getNormalized(part));
}

void refreshTable(CView* control, CRemoteDevice*, int) {
    if (auto* table = dynamic_cast<ETable*>(control)) table->refreshTexts(0);
}

// A parameter of the part changed (its value, enabled state or content).
void multiChanged(CView* control, CNotificationCaster* caster, int part) {
    auto* parameter = dynamic_cast<CParameter*>(caster);
    if (!parameter) return;
    if (auto* table = dynamic_cast<ETable*>(control)) {
        // A table re-reads its texts; a change of the selected position moves the selection.
        if (parameter == table->getContentParameter() || parameter == table->getSelectionParameter())
            table->refreshTexts(0);
        // The comparison stops a selection the table already shows from being sent back to it.
        // Tables read part 0 here, whatever part the caller names.
        if (parameter == table->getSelectionParameter() && parameter->getPosition(0) != table->currentCell())
            table->parameterValueChanged(parameter, static_cast<float>(parameter->getPosition(0)));
        return;
    }
    if (auto* multi = dynamic_cast<EMultiControl*>(control)) reportTo(*multi, parameter, part);
}

// ---- further parameters ----------------------------------------------------------------------

void bindFader(EViewObject&, CView* control, const EResolvedSiblings& s, CNotificationListener* l) {
    auto* fader = dynamic_cast<EVUSlider*>(control);
    if (!fader) return;
    drop(fader->getMainParameter(), l);
    drop(fader->getMeterParameter(), l);
    fader->setParameter(s.find("main"));
    fader->setMeterParameter(s.find("meter"));
    listen(fader->getMainParameter(), l);
    listen(fader->getMeterParameter(), l);
}

void bindTable(EViewObject&, CView* control, const EResolvedSiblings& s, CNotificationListener* l) {
    auto* table = dynamic_cast<ETable*>(control);
    if (!table) return;
    drop(table->getContentParameter(), l);
    drop(table->getSelectionParameter(), l);
    drop(table->getActionParameter(), l);
    // The listener is taken off before this test on purpose of order: when the siblings do not
    // apply, the table keeps its parameter pointers but no longer reacts to them.
    if (!s.applies) return;
    table->setContentParameter(s.find("content"));
    table->setSelectionParameter(s.find("selection"));
    table->setActionParameter(s.find("action"));
    listen(table->getContentParameter(), l);
    listen(table->getSelectionParameter(), l);
    listen(table->getActionParameter(), l);
}

// Works in three passes: drop from all stages, set, then listen on all stages. Were they merged
// into one, a parameter moving from stage 3 to stage 1 would gain its listener at 1 and lose it
// again at 3.
void bindEnvelope(EViewObject&, CView* control, const EResolvedSiblings& s, CNotificationListener* l) {
    auto* e = dynamic_cast<EEnvelope*>(control);
    if (!e) return;
    for (int i = 0; i < e->stageCount(); ++i) {
        CParameter *x = nullptr, *y = nullptr, *curve = nullptr;
        e->getStageParameters(i, x, y, curve);
        drop(x, l);
        drop(y, l);
        drop(curve, l);
    }
    if (!s.applies) return;
    for (int i = 0; i < e->stageCount(); ++i) {
        bool named = false;
        for (const EResolvedSibling& p : s.parameters)
            named = named || p.index == i;
        // A stage that no resolved sibling names keeps its parameters. The last pass still visits
        // it, because the first one removed its listener.
        if (!named) continue;
        e->setStageParameters(i, s.find("x", i), s.find("y", i), nullptr);
    }
    for (int i = 0; i < e->stageCount(); ++i) {
        CParameter *x = nullptr, *y = nullptr, *curve = nullptr;
        e->getStageParameters(i, x, y, curve);
        listen(x, l);
        listen(y, l);
        listen(curve, l);
    }
}

// Drops from all steps before binding any, for the same reason as the envelope. Unlike there, each
// step is overwritten, so a step whose names are not found loses what it held.
void bindSequencer(EViewObject&, CView* control, const EResolvedSiblings& s, CNotificationListener* l) {
    auto* q = dynamic_cast<EStepSequencer*>(control);
    if (!q) return;
    for (int i = 0; i < q->stepCount(); ++i) {
        CParameter *b = nullptr, *len = nullptr, *v = nullptr, *f = nullptr;
        q->getStepParameters(i, b, len, v, f);
        for (CParameter* p : {b, len, v, f})
            drop(p, l);
    }
    if (!s.applies) return;
    for (int i = 0; i < q->stepCount(); ++i) {
        q->setStepParameters(i, s.find("bitfield", i), s.find("length", i), s.find("velocity", i), nullptr);
        for (CParameter* p : {s.find("bitfield", i), s.find("length", i), s.find("velocity", i)})
            listen(p, l);
    }
}

// Handles both oscillator shapes; the wave parameter is touched just for the classic one, and the
// cast result guards each use of it.
void bindXY(EViewObject&, CView* control, const EResolvedSiblings& s, CNotificationListener* l) {
    auto* xy = dynamic_cast<EXYControl*>(control);
    if (!xy) return;
    auto* classic = dynamic_cast<EOscClassicShape*>(control);
    drop(xy->getXParameter(), l);
    drop(xy->getYParameter(), l);
    if (classic) drop(classic->getWaveParameter(), l);
    if (!s.applies) return;
    xy->setXParameter(s.find("x"));
    xy->setYParameter(s.find("y"));
    listen(xy->getXParameter(), l);
    listen(xy->getYParameter(), l);
    if (classic) {
        classic->setWaveParameter(s.find("wave"));
        listen(classic->getWaveParameter(), l);
    }
}

// Binds nothing: it borrows the hook to replace the button's two texts with entries of the
// parameter's value list, read for part 0.
void bindUrlButton(EViewObject&, CView* control, const EResolvedSiblings&, CNotificationListener*) {
    auto* button = dynamic_cast<EURLButton*>(control);
    auto* parameter = button ? dynamic_cast<CParameter*>(button->EControlEx::getParameter()) : nullptr;
    if (!parameter) return;
    CValueListInstance* list = parameter->getValueList(0);
    // The button's limits are used directly as list positions, which fits when the parameter
    // starts at 0 and has at least two values. With OnValue 1 the off text is entry 0 and the on
    // text entry 1.
    if (!list || parameter->getMin(0) != 0 || parameter->getMax(0) < 1) return;
    button->setOffText(list->textAt(static_cast<int>(button->getMin())));
    button->setOnText(list->textAt(static_cast<int>(button->getMax())));
}

int envelopeStages(CView* control) {
    auto* e = dynamic_cast<EEnvelope*>(control);
    return e ? e->stageCount() : 0;
}

int sequencerSteps(CView* control) {
    auto* q = dynamic_cast<EStepSequencer*>(control);
    return q ? q->stepCount() : 0;
}

// Leaves takeValue unset: takeUserEdit has no branch for knobs, whose edits are plain normalized
// values.
EControlKind knobKind(std::function<CView*(const EControlArgs&)> create) {
    EControlKind k;
    k.create = std::move(create);
    k.style = styleKnob;
    return k;
}

EControlKind buttonKind(std::function<CView*(const EControlArgs&)> create) {
    EControlKind k;
    k.create = std::move(create);
    k.style = styleButton;
    k.takeValue = takeUserEdit;
    return k;
}

EControlKind textKind(std::function<CView*(const EControlArgs&)> create) {
    EControlKind k;
    k.create = std::move(create);
    k.style = styleTextDisplay;
    k.takeValue = takeUserEdit;
    return k;
}

// Builds on textKind, so menus get the text display's styling and edit dispatch; what differs is
// how a value is shown.
EControlKind menuKind(std::function<CView*(const EControlArgs&)> create) {
    EControlKind k = textKind(std::move(create));
    k.showValue = showMenuValue;
    return k;
}

EControlKind envelopeKind(EEnvelope* (*factory)(const CRect&, CControlListener*, CBitmap*)) {
    EControlKind k;
    // The factory pointer is captured by value, so the row stays usable after this call. No tag is
    // passed on, because EEnvelope supplies its own.
    k.create = [factory](const EControlArgs& a) -> CView* {
        return factory(a.size, a.listener, a.background);
    };
    k.style = styleEnvelope;
    k.siblingCount = envelopeStages;
    k.bindSiblings = bindEnvelope;
    k.refresh = refreshEnvelope;
    k.parameterChanged = multiChanged;
    return k;
}

EControlKind xyKind(std::function<CView*(const EControlArgs&)> create) {
    EControlKind k;
    k.create = std::move(create);
    k.style = styleXY;
    k.bindSiblings = bindXY;
    k.refresh = refreshXY;
    k.parameterChanged = multiChanged;
    return k;
}

EControlKind tableKind(std::function<CView*(const EControlArgs&)> create) {
    EControlKind k;
    k.create = std::move(create);
    k.style = styleTable;
    k.bindSiblings = bindTable;
    k.takeValue = takeUserEdit;
    k.refresh = refreshTable;
    k.parameterChanged = multiChanged;
    return k;
}

} // namespace

// Each row is found by its view type, so a type may be added in any order here. A type without an
// assignment keeps a default row with no creator set by this function.
std::array<EControlKind, kControlTypeCount> builtInControlKinds() {
    std::array<EControlKind, kControlTypeCount> t;
    t[kTypeContainer].create = [](const EControlArgs& a) -> CView* {
        return new EContainer(a.size, a.frame, a.background);
    };
    t[kTypePatchContainer].create = [](const EControlArgs& a) -> CView* {
        return new EPatchContainer(a.size, a.frame, a.background);
    };
    t[kTypeKnob] = knobKind(makeKnob<EKnob>);
    t[kTypeMaskedKnob] = knobKind([](const EControlArgs& a) -> CView* {
        auto* knob = new EKnob(a.size, a.listener, a.tag, a.subImages, a.imageHeight, a.background);
        knob->setPixelHitTest(true);
        return knob;
    });
    t[kTypeVerticalKnob] = knobKind(makeKnob<EVerticalKnob>);
    t[kTypeHorizontalKnob] = knobKind(makeKnob<EHorizontalKnob>);
    t[kTypeInverseVerticalKnob] = knobKind(makeKnob<EInverseVerticalKnob>);
    t[kTypeInverseHorizontalKnob] = knobKind(makeKnob<EInverseHorizontalKnob>);
    t[kTypeVerticalSlider] = knobKind(makeKnob<EVerticalSlider>);
    t[kTypeHorizontalSlider] = knobKind(makeKnob<EHorizontalSlider>);

    // A reference into the table, so the assignments below fill the row in place. No style
    // function is set for this type.
    EControlKind& fader = t[kTypeVUSlider];
    fader.create = [](const EControlArgs& a) -> CView* {
        return new EVUSlider(a.size, a.listener, a.tag, a.background, a.subImages, a.imageHeight);
    };
    fader.bindSiblings = bindFader;
    fader.takeValue = takeUserEdit;
    fader.refresh = refreshFader;
    fader.parameterChanged = multiChanged;

    t[kTypeButton] = buttonKind(makeButton<EButton>);
    t[kTypeKickButton] = buttonKind(makeButton<EKickButton>);
    t[kTypeDblClkButton] = buttonKind(makeButton<EDblClkButton>);
    t[kTypeIncButton] = buttonKind(makeButton<ESpinButton>);
    t[kTypeDecButton] = buttonKind(makeButton<ESpinButton>);
    t[kTypeURLButton] = buttonKind(makeButton<EURLButton>);
    t[kTypeURLButton].bindSiblings = bindUrlButton;
    t[kTypeRadioButton] = buttonKind(makeButton<ERadioButton>);
    t[kTypeRadioButton].showValue = showRadioValue;

    t[kTypeMenu] = menuKind([](const EControlArgs& a) -> CView* {
        auto* menu = new EMenu(a.size, a.listener, a.tag, a.background, a.style | 0x400);
        // Decides more than the look: styleTextDisplay adds the flat menu's style bits and
        // takeUserEdit sends an index on the strength of it. The entries must therefore stay in
        // value order.
        menu->setHierarchical(false);
        menu->setKeepChecks(false);
        for (int i = 0; i < a.view.textValueCount(); ++i)
            menu->addEntry(a.view.textAt(i).c_str(), -1, CMenuItem::kNoFlags);
        return menu;
    });
    // Created without entries, unlike the flat menu, which takes them from the view's text values.
    t[kTypeHierarchicMenu] = menuKind([](const EControlArgs& a) -> CView* {
        return new EHierarchicMenu(a.size, a.listener, a.tag, a.background, a.style);
    });
    t[kTypePatchSaveMenu] = menuKind([](const EControlArgs& a) -> CView* {
        return new EPatchSaveMenu(a.size, a.listener, a.tag, a.background, a.style);
    });
    t[kTypeTextEdit] = textKind(makeTextEdit<ETextEdit>);
    t[kTypeTextSlider] = textKind(makeTextEdit<ETextSlider>);
    t[kTypeNameEdit] = textKind(makeTextEdit<ENameEdit>);
    // The same class as the name edit; styleTextDisplay tells the two apart by the view type.
    t[kTypeSearchEdit] = textKind(makeTextEdit<ENameEdit>);

    t[kTypePatchBrowser] = tableKind([](const EControlArgs& a) -> CView* {
        return new EPatchTable(a.size, a.listener, a.tag, a.background);
    });
    t[kTypeRemoteBrowser] = tableKind([](const EControlArgs& a) -> CView* {
        return new ERemoteTemplateTable(a.size, a.listener, a.tag, a.background);
    });

    t[kTypeADSTREnvelope] = envelopeKind(EEnvelope::createADSTREnvelope);
    t[kTypeLP4Response] = envelopeKind(EEnvelope::createLP4Response);
    t[kTypeHP4Response] = envelopeKind(EEnvelope::createHP4Response);
    t[kTypeBP4Response] = envelopeKind(EEnvelope::createBP4Response);
    t[kTypeBS4Response] = envelopeKind(EEnvelope::createBS4Response);

    EControlKind& arp = t[kTypeArpEdit];
    arp.create = [](const EControlArgs& a) -> CView* {
        return EStepSequencer::createArpEdit(a.size, a.listener, a.background);
    };
    arp.style = styleSequencer;
    arp.siblingCount = sequencerSteps;
    arp.bindSiblings = bindSequencer;
    arp.refresh = refreshSequencer;
    arp.parameterChanged = multiChanged;

    t[kTypeOscClassicShape] = xyKind([](const EControlArgs& a) -> CView* {
        return new EOscClassicShape(a.size, a.listener, a.background);
    });
    t[kTypeOscSwarmShape] = xyKind(
        [](const EControlArgs& a) -> CView* { return new EOscSwarmShape(a.size, a.listener, a.background); });

    // The name is given to the constructor and set once more by styleStaticText, which also sets
    // font, colours, shadow and alignment.
    t[kTypeStaticText].create = [](const EControlArgs& a) -> CView* {
        return new EStaticText(a.size, a.view.getString("Name").c_str());
    };
    t[kTypeStaticText].style = styleStaticText;
    // WebDisplay has no control.
    return t;
}
