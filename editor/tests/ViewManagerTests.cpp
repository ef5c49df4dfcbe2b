// The view tree: reading, registries, building the controls, refreshing them for a part, export,
// and the creation, binding and styling steps of a view object.
#include "editor/EContainer.h"
#include "editor/tests/EditorTestSupport.h"
#include "editor/tests/XmlTestSupport.h"
#include "model/Condition.h"
#include "model/ParameterInstance.h"
#include "model/ValueList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>

using namespace edtest;

namespace {

// Nine views are read from this tree. A and B share a parameter, with B fixed to part 0. Res is
// disabled by its own attribute, and Shown depends on a condition. Web is a view that gets no
// control, and so leaves its child without a container. BackColor and Bogus are no views. The
// counts in the tests below depend on this text.
const char* const kTree = R"(<Frame>
  <Container Name="Panel" Transparent="false">
    <Size left="10" top="10" width="100" height="80"/>
    <Knob Name="A" Parameter="Filter 1/Cutoff"><Size left="0" top="0" width="20" height="20"/></Knob>
    <StaticText Name="Label"><Size left="0" top="60" width="60" height="10"/></StaticText>
    <Knob Name="B" Parameter="Filter 1/Cutoff" Part="0"><Size left="30" top="0" width="20" height="20"/></Knob>
  </Container>
  <BackColor red="3"/>
  <Knob Name="Res" Parameter="Filter 1/Resonance" Enabled="false"><Size left="150" top="0" width="20" height="20"/></Knob>
  <Knob Name="Shown" Parameter="Filter 1/Mode" Condition="Mode Is HP"><Size left="150" top="30" width="20" height="20"/></Knob>
  <PatchBrowser Name="Browser" Parameter="Browser 0/Selected Bank"><Size left="150" top="60" width="40" height="40"/></PatchBrowser>
  <Bogus Name="Dropped"><Knob Name="Inside Bogus"/></Bogus>
  <WebDisplay Name="Web"><Knob Name="Under Web"/></WebDisplay>
</Frame>)";

struct Built {
    // Members are destroyed in reverse order: the document goes first, then the editor with its
    // views, and controls last. Keep controls in front of the editor.
    TestControls controls;
    TestEditor editor;
    Doc doc = parse(kTree);
    // Stays null when the tree is only read; the tests that use it build the controls.
    EFrame* frame = nullptr;

    // The views have to be loaded before the controls are built from them, and the building needs
    // an open frame. With build set to false the object stops after the reading, so the views have
    // no controls.
    explicit Built(bool build = true) {
        editor.views.loadViews(root(doc));
        if (!build) return;
        frame = editor.openFrame();
        editor.views.buildControls(frame, &editor, editor.model.get(), &editor);
    }
    // Searches the registered views by name and gives null once a view has been removed, which the
    // removal test relies on.
    EViewObject* view(const std::string& name) const {
        for (EViewObject* v : editor.views.allViews())
            if (v->getString("Name") == name) return v;
        return nullptr;
    }
    // Gives null for three reasons: the view is missing, it has no control, or its control is not
    // a TestControl. The Panel's is an EContainer and has to be fetched through view().
    TestControl* control(const std::string& name) const {
        EViewObject* v = view(name);
        return v ? dynamic_cast<TestControl*>(v->getControl()) : nullptr;
    }
    CParameter* parameter(const char* path) const { return editor.model->findParameter(path); }
};

TEST(EViewManager, ReadsTheTreeOnceIntoBothRegistries) {
    Built b(false);
    EViewManager& m = b.editor.views;
    EXPECT_EQ(m.allViews().size(), 9u); // Bogus and its subtree are dropped
    EViewObject* panel = b.view("Panel");
    ASSERT_EQ(panel->childCount(), 3u);
    EXPECT_EQ(panel->childAt(0), b.view("A"));
    // A view without a control still keeps its children in the tree; the missing control matters
    // later, when the controls are placed.
    EXPECT_EQ(b.view("Under Web")->getParent(), b.view("Web"));

    std::vector<EViewObject*> cutoff = m.viewsForParameter(b.parameter("Filter 1/Cutoff"));
    // Both knobs are found under the one parameter, in document order. B's fixed part makes no
    // difference here.
    ASSERT_EQ(cutoff.size(), 2u);
    EXPECT_EQ(cutoff[0], b.view("A"));
    EXPECT_EQ(cutoff[1], b.view("B"));
    // A multi-parameter view is kept under the null key whatever it names.
    EXPECT_TRUE(m.viewsForParameter(b.parameter("Browser 0/Selected Bank")).empty());
    std::vector<EViewObject*> unbound = m.viewsForParameter(nullptr);
    EXPECT_NE(std::find(unbound.begin(), unbound.end(), b.view("Browser")), unbound.end());
    EXPECT_EQ(m.viewsForCondition(b.editor.model->findCondition("Mode Is HP")),
              std::vector<EViewObject*>{b.view("Shown")});

    // A load into a filled registry adds nothing, so the count stays at 9. After clear() the same
    // document can be loaded again.
    m.loadViews(root(b.doc));
    EXPECT_EQ(m.allViews().size(), 9u);
    m.clear();
    EXPECT_TRUE(m.allViews().empty());
    EXPECT_TRUE(m.viewsForCondition(b.editor.model->findCondition("Mode Is HP")).empty());
    m.loadViews(root(b.doc));
    EXPECT_EQ(m.allViews().size(), 9u);

    EViewManager withoutModel;
    withoutModel.loadViews(root(b.doc)); // nothing is entered, and nothing is left behind
    EXPECT_TRUE(withoutModel.allViews().empty());
}

// Views read ahead (on any thread) and registered later give the registries loadViews gives:
// same views in the same order, same parents, attributes and conditions; once only, and nothing
// kept without a model (the leak checker watches).
TEST(EViewManager, ViewsReadAheadRegisterAsTheTreeReadsThem) {
    Built b(false);
    // A second editor with its own model: views and parameters of the two cannot be compared by
    // address, so the checks below compare names and attribute values.
    TestEditor ahead;
    ahead.views.loadPreparedViews(EViewManager::prepareViews(root(b.doc)));
    std::vector<EViewObject*> want = b.editor.views.allViews(), got = ahead.views.allViews();
    ASSERT_EQ(got.size(), want.size());
    // The registries order their parameters by address, which differs between the two models:
    // compared by parameter name, each parameter's views keep their own order.
    const auto byParameter = [](const EViewObject* l, const EViewObject* r) {
        return l->getString("Parameter") < r->getString("Parameter");
    };
    // The sort has to be stable. A and B have the same parameter and so compare as equal; another
    // sort could swap them and hide or fake a difference in order.
    std::stable_sort(want.begin(), want.end(), byParameter);
    std::stable_sort(got.begin(), got.end(), byParameter);
    // Top-level views have no EViewObject as a named parent to compare by address, so parents are
    // compared by name, with an empty name for a null parent.
    auto nameOf = [](const EObject* o) { return o ? static_cast<const EViewObject*>(o)->getString("Name") : ""; };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i]->getType(), want[i]->getType()) << i;
        EXPECT_EQ(got[i]->getString("Name"), want[i]->getString("Name")) << i;
        EXPECT_EQ(nameOf(got[i]->getParent()), nameOf(want[i]->getParent())) << i;
        EXPECT_EQ(got[i]->strings(), want[i]->strings()) << i;
        EXPECT_EQ(got[i]->enums(), want[i]->enums()) << i;
        EXPECT_EQ(got[i]->bools(), want[i]->bools()) << i;
    }
    EXPECT_EQ(ahead.views.viewsForCondition(ahead.model->findCondition("Mode Is HP")).size(), 1u);

    ahead.views.loadPreparedViews(EViewManager::prepareViews(root(b.doc)));
    EXPECT_EQ(ahead.views.allViews().size(), want.size()) << "a second load adds nothing";
    EViewManager withoutModel;
    withoutModel.loadPreparedViews(EViewManager::prepareViews(root(b.doc)));
    EXPECT_TRUE(withoutModel.allViews().empty());
    // Without a root there is nothing to read, and the result is an empty list.
    EXPECT_TRUE(EViewManager::prepareViews(nullptr).views.empty());
}

// Notices of any parameter go to the views that sort them out themselves, kept apart from the
// other views without a parameter; a view that leaves the registry leaves that list too.
TEST(EViewManager, KeepsTheViewsThatWatchEveryParameterApart) {
    Built b;
    EViewManager& m = b.editor.views;
    using Views = std::vector<EViewObject*>;
    EXPECT_EQ(m.viewsWatchingEveryParameter(), Views{b.view("Browser")});
    m.registerView(b.view("Browser"), true); // entered again: still once
    EXPECT_EQ(m.viewsWatchingEveryParameter(), Views{b.view("Browser")});

    // A view is removed through its control, which is why this test builds the controls first.
    m.removeView(b.view("Browser")->getControl());
    EXPECT_TRUE(m.viewsWatchingEveryParameter().empty());
    // The other views are still registered, and loading into a filled registry adds nothing.
    // Without clear() the Browser would not come back.
    m.clear();
    m.loadViews(root(b.doc));
    ASSERT_NE(b.view("Browser"), nullptr);
    EXPECT_EQ(m.viewsWatchingEveryParameter(), Views{b.view("Browser")});
    m.clear();
    EXPECT_TRUE(m.viewsWatchingEveryParameter().empty());
}

// The building goes through the registry and not through the document, so the order of the
// children in a container follows the registry: Label comes first in the Panel, although A stands
// before it in the tree.
TEST(EViewManager, BuildsAndPlacesTheControls) {
    Built b;
    auto* panel = dynamic_cast<EContainer*>(b.view("Panel")->getControl());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getParentView(), b.frame);
    EXPECT_EQ(panel->getNbViews(), 3);
    EXPECT_TRUE(panel->isChild(b.control("A")) && panel->isChild(b.control("B")));
    // Views without parameter first, then by parameter.
    EXPECT_EQ(panel->getView(0), b.view("Label")->getControl());
    // Web has no control, so the control of its child is created but placed nowhere.
    EXPECT_EQ(b.view("Web")->getControl(), nullptr);
    EXPECT_EQ(b.view("Under Web")->getControl()->getParentView(), nullptr); // no container to go into
    // One reference each: the container's.
    EXPECT_EQ(b.control("A")->getNbReference(), 1);
    EXPECT_EQ(b.control("A")->getViewSize(), CRect(0, 0, 20, 20));
    // The view size is relative to the container. The Panel stands at (10, 10), so the knob from 0
    // to 20 lies at 10 to 30 in the frame.
    EXPECT_EQ(b.control("A")->getFrameRect(), CRect(10, 10, 30, 30));

    // Binding: main parameter, part, wheel step; condition; further parameters.
    EXPECT_EQ(b.control("B")->getPart(), 0);
    EXPECT_EQ(b.control("A")->getParameter(), b.parameter("Filter 1/Cutoff"));
    EXPECT_FLOAT_EQ(b.control("A")->getWheelInc(), 1.f / 127.f);
    EXPECT_EQ(b.control("Shown")->getUserData(), b.editor.model->findCondition("Mode Is HP"));
    EXPECT_EQ(b.control("Browser")->siblings.find("content"), b.parameter("Browser 0/Selected Bank"));
    EXPECT_EQ(b.control("Browser")->siblings.find("selection"), nullptr); // not in this model
    // Two views show this parameter, yet the editor must be entered as its listener once, or it
    // would be told of one change twice.
    const auto& listeners = b.parameter("Filter 1/Cutoff")->getListeners();
    EXPECT_EQ(std::count(listeners.begin(), listeners.end(), &b.editor), 1);

    // Releasing a container's view releases the children's controls first.
    b.view("Panel")->releaseControl();
    EXPECT_EQ(b.view("A")->getControl(), nullptr);
    // The frame held the controls of Panel, Res, Shown and Browser; without the Panel three are
    // left.
    EXPECT_EQ(b.frame->getNbViews(), 3);
}

// One refresh takes the part to show and sets values, visibility and mouse handling together.
// Parts 0 and 3 are given different values, so a control that reads the wrong part is noticed.
TEST(EViewManager, RefreshFollowsTheShownPartConditionsAndEnabledStates) {
    Built b;
    CParameter* cutoff = b.parameter("Filter 1/Cutoff");
    CParameter* mode = b.parameter("Filter 1/Mode");
    cutoff->setValue(0, 10, false);
    cutoff->setValue(3, 100, false);
    // Going through 1 makes the 0 that follows a change of value, whatever the part held before.
    mode->setValue(0, 1, false);
    mode->setValue(0, 0, false); // Mode LP: Resonance disabled, "Mode Is HP" false for part 0
    mode->setValue(3, 1, false);

    b.editor.views.updateControlStates(0);
    // Controls hold the parameter's value scaled to 0..1, so 10 becomes 10/127 and the default 64
    // becomes 64/127.
    EXPECT_FLOAT_EQ(b.control("A")->getValue(), 10.f / 127);
    EXPECT_FLOAT_EQ(b.control("B")->getValue(), 10.f / 127);
    EXPECT_FLOAT_EQ(b.control("A")->getDefaultValue(), 64.f / 127);
    EXPECT_FALSE(b.control("Shown")->EControlEx::isVisible());
    EXPECT_TRUE(b.control("A")->EControlEx::isVisible());
    // Two things have to allow the mouse: the parameter must be enabled in the shown part and the
    // view's own Enabled must be true. Here both forbid it.
    EXPECT_FALSE(b.control("Res")->getMouseEnabled());

    b.editor.views.updateControlStates(3);
    EXPECT_FLOAT_EQ(b.control("A")->getValue(), 100.f / 127);
    EXPECT_FLOAT_EQ(b.control("B")->getValue(), 10.f / 127); // Part 0 stays
    EXPECT_TRUE(b.control("Shown")->EControlEx::isVisible());
    // Enabled again, but the view says Enabled="false": still no mouse.
    EXPECT_FALSE(b.control("Res")->getMouseEnabled());

    // A disabled parameter takes the mouse from a control that had it.
    b.view("Res")->updateBool("Enabled", true);
    b.control("Res")->setMouseEnabled(true);
    b.editor.views.updateControlStates(0);
    EXPECT_FALSE(b.control("Res")->getMouseEnabled());
    b.editor.views.updateControlStates(3);
    EXPECT_TRUE(b.control("Res")->getMouseEnabled());
    EXPECT_TRUE(b.control("Res")->isActive());
}

TEST(EViewManager, ExportWritesTheTreeWithUnboundViewsFirst) {
    Built b(false);
    Doc out = newDoc("Frame");
    b.editor.views.saveViews(root(out));
    std::vector<std::string> top;
    for (xmlNodePtr e = root(out)->children; e; e = e->next)
        top.push_back(reinterpret_cast<const char*>(e->name));
    // The three unbound views and the knobs Res and Shown make five. Bogus is gone, and BackColor
    // is not written with the views. The size is checked before the list is indexed.
    ASSERT_EQ(top.size(), 5u);
    // Unbound ones in document order, then the bound ones.
    EXPECT_EQ(top[0], "Container");
    EXPECT_EQ(top[1], "PatchBrowser");
    EXPECT_EQ(top[2], "WebDisplay");
    xmlNodePtr panel = root(out)->children;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Ardent::findXmlChild(panel, "StaticText")->name)),
              "StaticText");
    // Part, Style and Tag are not in the tree that was read; the export writes them with their
    // defaults.
    EXPECT_NE(text(root(out)).find(R"(<WebDisplay Part="-1" Style="0" Tag="0" Name="Web")"),
              std::string::npos);

    // Reading the export again gives the same views.
    TestEditor again;
    again.views.loadViews(root(out));
    Doc second = newDoc("Frame");
    again.views.saveViews(root(second));
    // The two exports are compared with each other and not with the source text, because an export
    // adds the defaults that the source leaves out.
    EXPECT_EQ(text(root(second)), text(root(out)));
}

TEST(EViewManager, RemovingAViewRemovesItsDescendants) {
    Built b;
    b.editor.views.removeView(b.view("Panel")->getControl());
    // The Panel and its three children go, 9 - 4 = 5. The list must not keep the children, whose
    // parent no longer exists.
    EXPECT_EQ(b.editor.views.allViews().size(), 5u);
    EXPECT_EQ(b.view("A"), nullptr);
    EXPECT_EQ(b.frame->getNbViews(), 3);
    // Removing or finding null must be harmless and leave the registry as it is.
    b.editor.views.removeView(nullptr);
    EXPECT_EQ(b.editor.views.findView(nullptr), nullptr);
    EXPECT_EQ(b.editor.views.allViews().size(), 5u);
}

TEST(EViewObject, CreationReadsSizesBitmapsAndRoles) {
    TestControls controls;
    std::vector<EControlArgs> seen;
    EControlKind knob;
    // Replaces the knob's creation by one that records its arguments. The lambda refers to the
    // list above, so that list must exist as long as controls are built through it.
    knob.create = [&](const EControlArgs& a) -> CView* {
        seen.push_back(a);
        return new TestControl(a.size, a.listener, a.tag);
    };
    // The kind has to be installed before buildControls(), which looks up how to create each
    // control.
    installControlKind(kTypeKnob, knob);
    TestEditor editor;
    Doc doc = parse(
        R"(<Frame>)"
        R"(<Knob NormalBack="Knob_Strip.png" HoverBack="BG_Bottom.png" FocusBack="Missing.png" Tag="9">)"
        R"(<Size left="0" top="0" width="40" height="40"/></Knob>)"
        R"(<Knob><Size left="0" top="0" width="40" height="40"/></Knob>)"
        R"(<Knob NormalBack="Knob_Strip.png"><Size left="0" top="0" width="40" height="0"/></Knob>)"
        R"(<Container NormalBack="Panel.png"/></Frame>)");
    editor.views.loadViews(root(doc));
    EFrame* frame = editor.openFrame();
    editor.views.buildControls(frame, &editor, editor.model.get(), &editor);
    // The three knobs were created through the recording function; the Container is of another
    // kind and does not appear in the list.
    ASSERT_EQ(seen.size(), 3u);
    // The number of images in a strip is the bitmap's height divided by the view's: 4040 / 40 =
    // 101.
    EXPECT_EQ(seen[0].subImages, 101);
    EXPECT_EQ(seen[0].imageHeight, 40);
    EXPECT_EQ(seen[0].tag, 9);
    EXPECT_NE(seen[0].background, nullptr);
    // Without a background there is nothing to divide, and the count is 1.
    EXPECT_EQ(seen[1].subImages, 1);
    EXPECT_EQ(seen[1].background, nullptr);
    // The height of this view is 0. It is treated as 1 in the division, so the count is 4040 / 1
    // and no division by zero happens.
    EXPECT_EQ(seen[2].subImages, 4040);

    auto* first = dynamic_cast<TestControl*>(editor.views.allViews()[0]->getControl());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getBitmap(kRoleHoverBack), editor.bitmaps.getBitmap("BG_Bottom.png"));
    // A bitmap that cannot be found leaves its role empty and does not stop the control from being
    // created.
    EXPECT_EQ(first->getBitmap(kRoleFocusBack), nullptr);
    EXPECT_EQ(first->getBackground(), editor.bitmaps.getBitmap("Knob_Strip.png"));
    EXPECT_EQ(editor.bitmaps.getBitmap("BG_Bottom.png")->getNbReference(), 2); // manager and control
}

TEST(EViewObject, TextConversions) {
    Built b;
    CParameter* mode = b.parameter("Filter 1/Mode");
    // The text is taken from the parameter's value in the editor's current part, so value and part
    // are both set up here. The 0.3 passed below is not what picks "BP".
    mode->setValue(2, 2, false);
    b.editor.currentPart = 2;
    char out[256] = "before";
    EXPECT_TRUE(viewValueToString(0.3f, out, b.view("Shown")));
    EXPECT_STREQ(out, "BP");
    float value = -1;
    EXPECT_TRUE(viewStringToValue("bs", value, b.view("Shown")));
    EXPECT_FLOAT_EQ(value, 1.f);

    // A text of 256 bytes or more leaves the field as it was.
    CValueListInstance* list = mode->getValueList(2);
    // 300 characters do not fit the 256 bytes of the output. The text is neither cut nor written
    // in part, so the buffer must still read "before".
    list->setEntry(2, std::string(300, 'x'), 2);
    std::strcpy(out, "before");
    viewValueToString(0.3f, out, b.view("Shown"));
    EXPECT_STREQ(out, "before");

    // Without a parameter: the number, read with "." whatever the locale.
    EXPECT_TRUE(viewValueToString(12.4f, out, b.view("Label")));
    // The number is shown without decimals and padded to three characters, so 12.4 becomes a space
    // and "12".
    EXPECT_STREQ(out, " 12");
    value = 0;
    viewStringToValue("0.25", value, nullptr);
    EXPECT_FLOAT_EQ(value, 0.25f);
    // Text that is no number leaves the value untouched, so the 0.25 of the previous call is still
    // there.
    viewStringToValue("abc", value, nullptr);
    EXPECT_FLOAT_EQ(value, 0.25f);
}

TEST(EViewObject, StylingLeavesTheProcessLocaleAlone) {
    // With a null pointer setlocale() only asks for the name. The name is copied, because a later
    // call may overwrite the library's string.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    Built b;
    b.view("A")->applyAttributes(&b.editor.bitmaps);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        // A locale that is not installed is skipped. Those listed use a comma as the decimal sign,
        // so a conversion that follows the locale would stop at the point and read "0.5" as 0.
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        float value = 0;
        viewStringToValue("0.5", value, nullptr);
        // Put back right after the conversion, so the comparison and the tests that follow do not
        // run under the comma.
        std::setlocale(LC_NUMERIC, before.c_str());
        EXPECT_FLOAT_EQ(value, 0.5f) << name;
        // One locale with a comma is enough to show it.
        return;
    }
    std::setlocale(LC_ALL, before.c_str());
}

} // namespace
