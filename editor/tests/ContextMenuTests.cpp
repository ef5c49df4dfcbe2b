// The parameter context menu: a right click on a control offers the context menu parameter's
// entries for the clicked parameter and part, and the chosen entry reaches that parameter through
// the editor's dispatch of user edits; the same over the model's own context menu parameter.
#include "editor/EKnob.h"
#include "editor/ELibrarianLink.h"
#include "editor/tests/ControlTestSupport.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "model/VSTAutomation.h"
#include "model/ValueList.h"
#include "repository/ParameterContextMenu.h"
#include "platform/gui/OptionMenuPopup.h"

using namespace edtest;

namespace {

// "OrvixControl/Context Menu": entries for the target it is pointed at, submenus by tab.
class ContextSource : public CParameter, public EContextMenuSource {
public:
    ContextSource() { init("Context Menu", 0, 2, 0, false, -1); }
    bool setTarget(CParameter* t, int part) override {
        target = t;
        targetPart = part;
        return offer;
    }
    bool isDirectMonitoring() const override { return false; }
    std::string textForValue(int, int position) const override {
        static const char* const texts[] = {"Default", "MIDI Learn\tCC 1", "MIDI Learn\tCC 2"};
        return position >= 0 && position < 3 ? texts[position] : "";
    }
    void setValueFromTextUser(int part, const std::string& text) override {
        chosen.push_back(std::to_string(part) + " " + text);
    }

    bool offer = true;
    CParameter* target = nullptr;
    int targetPart = -2;
    std::vector<std::string> chosen;
};

// An editor that hands user edits to the control's class, as the plug-in's editor window does.
class DispatchingEditor : public TestEditor {
public:
    void valueChanged(CControl* control) override {
        TestEditor::valueChanged(control);
        auto* ex = dynamic_cast<EControlEx*>(control);
        auto* parameter = ex ? dynamic_cast<CParameter*>(ex->getParameter()) : nullptr;
        const EControlKind* kind = findControlKindOf(control);
        const int part = ex && ex->getPart() != -1 ? ex->getPart() : currentPart;
        if (parameter && kind && kind->takeValue) kind->takeValue(control, parameter, part);
    }
};

class ContextMenus : public testing::Test {
protected:
    ContextMenus() {
        knob = new EKnob(CRect(10, 10, 50, 50), editor.getControlListener(), 1, 1, 40, nullptr);
        knob->setParameter(editor.model->findParameter("Filter 1/Cutoff"));
        knob->setPart(2);
        frame->addView(knob);
    }

    DispatchingEditor editor;
    // Registered before the frame, which looks the parameter up when it is made; the model owns it.
    ContextSource* source = [this] {
        auto* s = new ContextSource;
        editor.model->registerParameter("OrvixControl", s);
        return s;
    }();
    EFrame* frame = editor.openFrame(CRect(0, 0, 200, 100));
    EKnob* knob;
    HeadlessInput input{*frame};
    ScriptedOptionMenus menus;
};

TEST_F(ContextMenus, RightClickWithAScriptedChoiceSetsTheContextParameter) {
    menus.choose({"MIDI Learn", "CC 2"});
    input.mouseDown(CPoint(20, 20), kRButton);
    input.mouseUp(CPoint(20, 20));
    EXPECT_EQ(source->target, editor.model->findParameter("Filter 1/Cutoff"));
    EXPECT_EQ(source->targetPart, 2);
    ASSERT_EQ(menus.shown().size(), 1u);
    EXPECT_EQ(menus.shown()[0].titles, (std::vector<std::string>{"Default", "MIDI Learn"}));
    EXPECT_EQ(source->chosen, std::vector<std::string>{"2 MIDI Learn\tCC 2"});
    EXPECT_FLOAT_EQ(knob->getValue(), 0.f); // the knob itself was not turned
    EXPECT_EQ(frame->getNbViews(), 1);      // the menu is gone
}

TEST_F(ContextMenus, NothingToOfferOrNoControlShowsNoMenu) {
    source->offer = false;
    input.mouseDown(CPoint(20, 20), kRButton);
    input.mouseUp(CPoint(20, 20));
    source->offer = true;
    input.mouseDown(CPoint(150, 80), kRButton); // no control there
    input.mouseUp(CPoint(150, 80));
    EXPECT_TRUE(menus.shown().empty());
    EXPECT_TRUE(source->chosen.empty());
    // A dismissed menu chooses nothing; a part of -1 stands for the editor's current part.
    knob->setPart(-1);
    editor.currentPart = 5;
    menus.dismiss();
    input.mouseDown(CPoint(30, 30), kRButton);
    input.mouseUp(CPoint(30, 30));
    EXPECT_EQ(source->targetPart, 5);
    EXPECT_EQ(menus.shown().size(), 1u);
    EXPECT_TRUE(source->chosen.empty());
}

// The real context menu parameter, as the model registers it ("OrvixControl/Context Menu").
class RealContextMenu : public testing::Test {
protected:
    RealContextMenu() {
        cutoff->setAutomatable(true);
        knob = new EKnob(CRect(10, 10, 50, 50), editor.getControlListener(), 1, 1, 40, nullptr);
        knob->setParameter(cutoff);
        knob->setPart(2);
        frame->addView(knob);
    }

    DispatchingEditor editor;
    CParameter* cutoff = editor.model->findParameter("Filter 1/Cutoff");
    CValueList entries{"Context Menu List"};
    // Registered before the frame, which looks it up when it is made; the model owns it.
    CParameterContextMenu* menu = [this] {
        auto* m = new CParameterContextMenu(editor.model.get(), &editor.model->getAutomation());
        m->init("Context Menu", 0, 1, 0, false, -1);
        m->setValueList(&entries);
        editor.model->registerParameter("OrvixControl", m);
        return m;
    }();
    EFrame* frame = editor.openFrame(CRect(0, 0, 200, 100));
    EKnob* knob;
    HeadlessInput input{*frame};
    ScriptedOptionMenus menus;
};

TEST_F(RealContextMenu, RightClickBuildsTheMenuForTheClickedPartAndTheChoiceBindsAHostSlot) {
    ASSERT_NE(cutoff, nullptr);
    ASSERT_NE(contextMenuOf(menu), nullptr);
    menus.choose({"Add \"Filter 1/Cutoff #3\" to Automation"});
    input.mouseDown(CPoint(20, 20), kRButton);
    input.mouseUp(CPoint(20, 20));
    ASSERT_EQ(menus.shown().size(), 1u);
    EXPECT_EQ(menu->getTargetParameter(), cutoff);
    EXPECT_EQ(menu->getTargetPart(), 2);
    EXPECT_EQ(editor.model->getAutomation().getInstance(0), cutoff->getInstance(2));
    EXPECT_EQ(frame->getNbViews(), 1); // the menu is gone
}

} // namespace
