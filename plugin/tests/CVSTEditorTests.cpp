// The editor window through the plug-in object's VST 2 dispatcher: loading the description,
// building once, re-parenting, the timer, and the way edits and notifications travel between
// controls and parameters.
#include "editor/EBitmap.h"
#include "editor/EFrame.h"
#include "editor/tests/XmlTestSupport.h"
#include "model/Condition.h"
#include "model/ParameterInstance.h"
#include "model/VSTAutomationObject.h"
#include "platform/clock/Clock.h"
#include "platform/gui/HeadlessInput.h"
#include "plugin/tests/PluginTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace plugtest;
using namespace edtest;
using platform::Millis;

namespace {

// Drives the editor window as a host does, through the plug-in object's dispatcher calls, and
// reads the outcome from the views, the frame's pixels, the recorded boxes and the recorded
// gestures. Changes travel both ways: a parameter set in the model has to reach the control
// showing it, and a click in the frame has to reach the parameter of the part on show. Time is
// virtual, so the window's timer moves only when a test advances the clock. The members' order
// matters: the plug-in is made last and destroyed first, while the clock and the test controls
// still exist.
struct EditorFixture : testing::Test {
    TestControls controls;
    platform::Clock::VirtualScope clock;
    TestPlugIn plugin{"testeditor.xml"};

    // Walks the views by their Name attribute; the first match wins, and null means that no loaded
    // view has that name.
    EViewObject* view(const std::string& name) {
        for (EViewObject* v : plugin.views.allViews())
            if (v->getString("Name") == name) return v;
        return nullptr;
    }
    // Null both when the view is missing and when its control is no TestControl. Most callers use
    // the result unchecked, so a name changed in testeditor.xml has to be changed here too.
    TestControl* control(const std::string& name) {
        EViewObject* v = view(name);
        return v ? dynamic_cast<TestControl*>(v->getControl()) : nullptr;
    }
    // The opcode hands back a pointer to a rectangle, which is copied here. Without one the result
    // is an empty rectangle, so the caller's comparison fails instead of the test crashing.
    ERect rect() {
        ERect* r = nullptr;
        EXPECT_EQ(plugin.call(effEditGetRect, &r), 1);
        return r ? *r : ERect{};
    }
};

TEST_F(EditorFixture, OpensOnceAndReparentsAfterwards) {
    EXPECT_NE(plugin.getAeffect()->flags & effFlagsHasEditor, 0);
    // Asked before the first open, the window reports the default size of 907 by 513. The
    // description's own 300 by 200 counts only once the frame is built.
    EXPECT_EQ(rect().right, 907);
    EXPECT_EQ(rect().bottom, 513);
    EXPECT_EQ(plugin.call(effEditOpen), 1);
    ASSERT_TRUE(plugin.window->isFrameBuilt());
    EXPECT_EQ(rect().right, 300);
    EXPECT_EQ(rect().bottom, 200);
    EXPECT_EQ(plugin.window->getDescriptionVersion(), "1.2");
    EXPECT_EQ(plugin.window->getDescriptionReleaseDate(), "2026-12-01");
    EFrame* frame = plugin.window->getEditorFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->getNbViews(), 3);
    EXPECT_NE(frame->getBackgroundOffscreen(), nullptr);
    TestControl* mode = control("Mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(plugin.window->getTimer()->isRunning());

    // Closing stops the timer but keeps the frame. The second open must therefore find the same
    // frame and the same control objects, which the pointer comparisons below prove.
    plugin.call(effEditClose);
    EXPECT_FALSE(plugin.window->getTimer()->isRunning());
    EXPECT_EQ(plugin.call(effEditOpen), 1);
    EXPECT_EQ(plugin.window->getEditorFrame(), frame);
    EXPECT_EQ(control("Mode"), mode);
    // Four views are known to the manager while three sit directly in the frame. Both counts must
    // be what one load gives: a second load of the description would add to them.
    EXPECT_EQ(plugin.views.allViews().size(), 4u);
    EXPECT_EQ(frame->getNbViews(), 3);
}

// The first two descriptions give no views at all; the third keeps its one view, yet its frame has
// the default size as well. Opening must leave a usable frame in each case, since the host asks
// for a rectangle regardless.
TEST(EditorDescription, MissingOrMalformedGivesAnEmptyDefaultFrame) {
    TestControls controls;
    struct Case {
        const char* name;
        int views;
    } cases[] = {{"nosuch.xml", 0}, {"brokeneditor.xml", 0}, {"hugeeditor.xml", 1}};
    for (const Case& c : cases) {
        TestPlugIn plugin(c.name);
        plugin.call(effEditOpen);
        ERect* r = nullptr;
        plugin.call(effEditGetRect, &r);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->right, 907) << c.name;
        EXPECT_EQ(r->bottom, 513) << c.name;
        EFrame* frame = plugin.window->getEditorFrame();
        ASSERT_NE(frame, nullptr) << c.name;
        EXPECT_EQ(frame->getWidth(), 907) << c.name;
        EXPECT_EQ(frame->getNbViews(), c.views) << c.name;
        plugin.call(effEditClose);
    }
}

// The description parsed ahead on a worker builds the editor the first open would have built, a
// missing or malformed one still gives the empty default frame, an editor that never opens frees
// it (the leak checker watches), and a built frame starts no parse.
TEST(EditorDescription, ParsedAheadBuildsWhatTheFirstOpenWouldHave) {
    TestControls controls;
    struct Case {
        const char* name;
        int views;
        short width;
    } cases[] = {{"testeditor.xml", 3, 300}, {"nosuch.xml", 0, 907}, {"brokeneditor.xml", 0, 907}};
    // Each case gets a plug-in of its own, since a frame once built would keep the next parse from
    // starting.
    for (const Case& c : cases) {
        TestPlugIn plugin(c.name);
        plugin.window->prefetchEditorXml();
        // A second call while the first parse is under way starts none.
        plugin.window->prefetchEditorXml();
        EXPECT_EQ(plugin.call(effEditOpen), 1) << c.name;
        // The open takes the parsed description over, so none is left waiting, even when the parse
        // found no file or a broken one.
        EXPECT_FALSE(plugin.window->hasPrefetchedDescription()) << c.name;
        EFrame* frame = plugin.window->getEditorFrame();
        ASSERT_NE(frame, nullptr) << c.name;
        EXPECT_EQ(frame->getWidth(), c.width) << c.name;
        EXPECT_EQ(frame->getNbViews(), c.views) << c.name;
        if (c.views > 0) {
            EXPECT_EQ(plugin.window->getDescriptionVersion(), "1.2");
            EXPECT_EQ(plugin.views.allViews().size(), 4u);
            // The listed bitmap came with the parse, its tiling applied, and is the frame's background.
            ASSERT_EQ(plugin.bitmaps.bitmaps().count("BG_Bottom.png"), 1u);
            EBitmap* background = plugin.bitmaps.bitmaps().at("BG_Bottom.png");
            EXPECT_EQ(background->getTileMode(), 1);
            EXPECT_EQ(frame->getBackground(), background);
        }
        plugin.call(effEditClose);
        // The editor is closed here but its frame still stands, and it is the frame that decides:
        // there is nothing left to parse for.
        plugin.window->prefetchEditorXml();
        EXPECT_FALSE(plugin.window->hasPrefetchedDescription()) << c.name;
    }
    TestPlugIn neverOpened("testeditor.xml");
    neverOpened.window->prefetchEditorXml();
    // Nothing waits for the worker here, so the description counts as prefetched whether or not
    // its parse has finished. The plug-in then goes out of scope still holding it.
    EXPECT_TRUE(neverOpened.window->hasPrefetchedDescription());
}

// Painting and boxes both hang on the window's timer. A change only marks a control or leaves
// something pending; the next tick draws it or asks for its box.
TEST_F(EditorFixture, TheTimerIdlesTheFrameAndShowsPendingBoxes) {
    plugin.call(effEditOpen);
    EFrame* frame = plugin.window->getEditorFrame();
    TestControl* mode = control("Mode");
    // The first tick paints the frame. Before it the back buffer's pixels would say nothing about
    // the controls.
    clock.clock().advance(Millis(20));
    EXPECT_EQ(frame->getBackBuffer()->getPixel(15, 15), kGreenCColor);
    EXPECT_EQ(frame->getBackBuffer()->getPixel(100, 5), kBlueCColor); // the tiled background
    mode->color = kRedCColor;
    // Marking the control dirty paints nothing by itself: the pixel stays green until the clock
    // moves again.
    mode->setDirty();
    plugin.call(effEditIdle); // the host's idle does nothing
    EXPECT_EQ(frame->getBackBuffer()->getPixel(15, 15), kGreenCColor);
    clock.clock().advance(Millis(20));
    EXPECT_EQ(frame->getBackBuffer()->getPixel(15, 15), kRedCColor);

    // A diagnostic whose preference keeps it back stays pending; a box on screen holds the other.
    plugin.showDiagnostics = false;
    plugin.window->setDiagnosticKind(2);
    plugin.window->addOutputReset(0);
    // Outputs gather as bits in one number and share one box: output 0 gives 1, output 9 gives
    // 512, together the 513 expected below.
    plugin.window->addOutputReset(9);
    clock.clock().advance(Millis(20));
    // The diagnostic is in the list because its box was asked for, though the preference kept it
    // from showing. It did not hold up the mapping box behind it.
    EXPECT_EQ(plugin.boxes, (std::vector<std::string>{"diagnostic 2", "mapping 513"}));
    plugin.showDiagnostics = true;
    plugin.window->setSurroundReset();
    clock.clock().advance(Millis(20));
    EXPECT_EQ(plugin.boxes.size(), 4u);
    // The mapping number is 0 again because the earlier box used up the bits for outputs 0 and 9;
    // only the surround reset is new.
    EXPECT_EQ(plugin.boxes[3], "mapping 0 surround");
    EXPECT_EQ(plugin.window->getDiagnosticKind(), 0);
    plugin.call(effEditClose);
    // Set after the close, when the timer no longer runs: 100 ms pass and the number of boxes
    // stays at four.
    plugin.window->setDiagnosticKind(3);
    clock.clock().advance(Millis(100));
    EXPECT_EQ(plugin.boxes.size(), 4u);
}

// Follows one parameter through the whole circle: from the model to the control, from a click back
// to the model, and from there to the host as a gesture. Part 3 is given values of its own first,
// so that a control showing the wrong part is noticed.
TEST_F(EditorFixture, EditsReachParametersAndNotificationsReachControls) {
    CParameter* cutoff = plugin.model->findParameter("Filter 1/Cutoff");
    CParameter* mode = plugin.model->findParameter("Filter 1/Mode");
    CParameter* panel = plugin.model->findParameter("Multi Parameters/Panel Part");
    cutoff->setValue(3, 127, false);
    mode->setValue(0, 1, false); // the page shows for part 0
    plugin.call(effEditOpen);
    // The frame names this parameter in its description; its value chooses the part that
    // part-relative controls show.
    EXPECT_EQ(plugin.window->getFrameParameter(), panel);
    // The qualified call asks EControlEx itself and passes over any override in TestControl.
    EXPECT_TRUE(control("Cutoff")->EControlEx::isVisible());
    // Controls hold a value as a fraction of the parameter's range: part 0 still has 64 of 127,
    // about 0.504.
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 64.f / 127);

    // The panel part moves every part-relative control; the page follows its condition for part 3.
    panel->setValue(0, 3, true);
    EXPECT_EQ(plugin.window->getCurrentPart(), 3);
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 1.f);
    EControlEx* page = view("Page")->getControlEx();
    // Mode was set to 1 for part 0 only, so the page's condition is false as soon as part 3 is
    // shown.
    EXPECT_FALSE(page->isVisible());
    mode->setValue(3, 1, true);
    EXPECT_TRUE(page->isVisible());
    cutoff->setValue(3, 0, true);
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 0.f);
    cutoff->setValue(2, 127, true); // another part: not shown
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 0.f);

    // A click on a control is a user edit of its parameter for its part.
    EFrame* frame = plugin.window->getEditorFrame();
    VSTGUI::HeadlessInput input(*frame);
    input.click(CPoint(100 + 10 + 10, 100 + 10 + 15)); // three quarters down the cutoff knob
    // The value grows downwards: three quarters of 127 is 95.25, and the tolerance of 1 leaves
    // room for rounding.
    EXPECT_NEAR(cutoff->getValue(3), 95, 1);
    // The click must change the part on show and no other, so part 0 keeps its 64.
    EXPECT_EQ(cutoff->getValue(0), 64);
    EXPECT_EQ(plugin.model->findParameter("OrvixControl/Display Parameter")->getValueText(0),
              "Filter 1 Cutoff");

    // Enabled state: the disabled parameter takes the mouse away.
    EXPECT_TRUE(control("Cutoff")->getMouseEnabled());
    plugin.window->parameterEnabledChanged(cutoff, 3, false);
    EXPECT_FALSE(control("Cutoff")->getMouseEnabled());
    EXPECT_FALSE(control("Cutoff")->isActive());
    plugin.window->parameterEnabledChanged(cutoff, 3, true);
    EXPECT_TRUE(control("Cutoff")->getMouseEnabled());

    // Begin and end of an edit set the wheel step; a parameter without host index makes no gesture.
    control("Flat")->setWheelInc(0.5f);
    plugin.window->controlBeginEdit(control("Flat"));
    plugin.window->controlEndEdit(control("Flat"));
    EXPECT_FLOAT_EQ(control("Flat")->getWheelInc(), 0.5f); // no range: the step stays
    EXPECT_TRUE(plugin.gestures.empty());
    // With a host index, the gesture goes to the host for the instance the control shows.
    CVSTAutomationObject slot;
    slot.setHostIndex(1928);
    cutoff->getInstance(3)->setAutomationSlot(&slot);
    control("Cutoff")->setWheelInc(0.5f);
    plugin.window->controlBeginEdit(control("Cutoff"));
    plugin.window->controlEndEdit(control("Cutoff"));
    // One wheel step becomes one step of the parameter, 1 of 127 or about 0.008, in place of the
    // 0.5 set above.
    EXPECT_FLOAT_EQ(control("Cutoff")->getWheelInc(), 1.f / 127);
    EXPECT_EQ(plugin.gestures, (std::vector<std::string>{"begin 1928", "end 1928"}));
    // The slot is a local while the instance belongs to the model, which outlives this test's
    // body. Detached here, no instance is left pointing at a slot that is gone.
    cutoff->getInstance(3)->setAutomationSlot(nullptr);
}

// A closed editor's controls are left alone: what changed meanwhile shows when it opens again.
TEST_F(EditorFixture, AClosedEditorHearsNothingAndCatchesUpOnOpen) {
    CParameter* cutoff = plugin.model->findParameter("Filter 1/Cutoff");
    CParameter* mode = plugin.model->findParameter("Filter 1/Mode");
    CParameter* panel = plugin.model->findParameter("Multi Parameters/Panel Part");
    mode->setValue(0, 1, false);
    plugin.call(effEditOpen);
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 64.f / 127);
    EXPECT_TRUE(control("Cutoff")->getMouseEnabled());
    EXPECT_TRUE(view("Page")->getControlEx()->isVisible());
    plugin.call(effEditClose);

    // Value, content, enabled state and page condition all change while the editor is closed; the
    // checks below want the controls just as they were at the close.
    cutoff->setValue(0, 0, true);
    cutoff->castParameterContentChanged(cutoff, 0);
    plugin.window->parameterEnabledChanged(cutoff, 0, false);
    mode->setValue(0, 0, true); // the page's condition turns false
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 64.f / 127);
    EXPECT_TRUE(control("Cutoff")->getMouseEnabled());
    EXPECT_TRUE(view("Page")->getControlEx()->isVisible());
    panel->setValue(0, 3, true); // the part shown is still followed
    EXPECT_EQ(plugin.window->getCurrentPart(), 3);

    // Part 3 gets a value that differs from the one the control last showed, so the 1.0 after the
    // open can only come from a refresh for the current part.
    cutoff->setValue(3, 127, false);
    plugin.call(effEditOpen);
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 1.f);
    // The page stays hidden because Mode was never set for part 3, and its 1 for part 0 was taken
    // back as well.
    EXPECT_FALSE(view("Page")->getControlEx()->isVisible());
    cutoff->setValue(3, 0, true);
    EXPECT_FLOAT_EQ(control("Cutoff")->getValue(), 0.f);
}

// The model is borrowed and outlives the plug-in, so the window must take itself off every
// parameter and condition it listened to. A listener left behind would be called through a
// dangling pointer.
TEST(EditorWindow, AGoneEditorHearsNoMoreOfTheModel) {
    TestControls controls;
    std::unique_ptr<CRemoteDevice> model = makeModel();
    const CNotificationListener* gone = nullptr;
    {
        TestPlugIn plugin("testeditor.xml", nullptr);
        plugin.borrowed = model.get();
        plugin.views.setModel(model.get());
        plugin.call(effEditOpen);
        // Converted to the listener type while the window lives, since the lists hold that type
        // and the address may differ from the window's own. Later it is only compared, never
        // followed.
        gone = plugin.window;
        const auto& listeners = model->findParameter("Filter 1/Cutoff")->getListeners();
        // Proves that the window did listen; without this the checks after its end would pass for
        // a window that had never registered.
        ASSERT_NE(std::find(listeners.begin(), listeners.end(), gone), listeners.end());
    }
    auto holds = [&](const CNotificationCaster* caster) {
        const auto& l = caster->getListeners();
        return std::find(l.begin(), l.end(), gone) != l.end();
    };
    for (const auto& [name, parameter] : model->getParameters())
        EXPECT_FALSE(holds(parameter)) << name;
    for (const auto& [name, condition] : model->getConditions())
        EXPECT_FALSE(holds(condition)) << name;
    model->findParameter("Filter 1/Mode")->setValue(0, 1, true); // reaches nobody
    model->findParameter("Multi Parameters/Panel Part")->setValue(0, 2, true);
}

// Without a frame the offset is reported on stderr but still remembered: the 4 is applied when the
// first open builds the frame. With a frame it takes effect at once.
TEST_F(EditorFixture, FrameOffsetNeedsAFrame) {
    testing::internal::CaptureStderr();
    plugin.window->setFrameOffset(4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NO FRAME to set offset to\n");
    plugin.call(effEditOpen);
    EXPECT_EQ(plugin.window->getEditorFrame()->getFrameOffset(), 4);
    plugin.window->setFrameOffset(6);
    EXPECT_EQ(plugin.window->getEditorFrame()->getFrameOffset(), 6);
}

TEST_F(EditorFixture, ExportWritesWhatReadsBackAsTheSameViews) {
    plugin.call(effEditOpen);
    plugin.window->setResourceFolder(testsupport::root() + "/export/");
    // The export does not make its folder; it fails until the folder exists.
    EXPECT_FALSE(plugin.window->saveEditorXml()); // no such folder
    std::filesystem::create_directories(testsupport::root() + "/export");
    ASSERT_TRUE(plugin.window->saveEditorXml());
    const std::string path = plugin.window->getExportPath();
    EXPECT_EQ(path, testsupport::root() + "/export/testeditor.xml");

    // Dropping blank nodes removes the indentation of the written file, so the text compared below
    // does not depend on its layout.
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlNodePtr frameNode = Ardent::findXmlChild(root, "Frame");
    ASSERT_NE(frameNode, nullptr);
    // The match must be at position 0, which fixes the order of the attributes as well as their
    // values.
    EXPECT_EQ(text(frameNode).find(R"(<Frame width="300" height="200" background="BG_Bottom.png" )"
                                   R"(ShowTooltips="true" parameter="Multi Parameters/Panel Part">)"),
              0u);
    EXPECT_NE(Ardent::findXmlChild(root, "Prototypes"), nullptr);
    EXPECT_NE(
        text(Ardent::findXmlChild(root, "Bitmaps")).find(R"(<bmp00128 Name="BG_Bottom.png" Tile="true">)"),
        std::string::npos);

    // A second manager loads the exported frame against the same model. Both managers then save
    // into fresh documents, and equal text means that the export lost nothing a save would write.
    EViewManager again;
    again.setModel(plugin.model.get());
    again.loadViews(frameNode);
    Doc first = newDoc("Frame"), second = newDoc("Frame");
    plugin.views.saveViews(edtest::root(first));
    again.saveViews(edtest::root(second));
    EXPECT_EQ(text(edtest::root(second)), text(edtest::root(first)));
    // The second manager loaded from nodes of this document, so it is freed only after the last
    // use of them.
    xmlFreeDoc(doc);
}

} // namespace
