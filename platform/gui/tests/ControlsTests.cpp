// Film-strip controls, knobs, text displays and option menus, headless with scripted input.
#include "GuiTestSupport.h"

#include "platform/gui/CKnob.h"
#include "platform/gui/CMovieBitmap.h"
#include "platform/gui/CMovieButton.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/COptionMenu.h"
#include "platform/gui/CTextLabel.h"
#include "platform/gui/HeadlessInput.h"
#include "platform/gui/OptionMenuPopup.h"
#include "platform/gui/PluginGUIEditor.h"

#include <gtest/gtest.h>

using namespace VSTGUI;
using namespace guitest;

namespace {

// The grey level a control shows at its top-left pixel.
int shown(CFrame* frame, const CView* view) {
    // Idling first draws whatever is marked dirty into the back buffer; without it the pixel read
    // would be the one from before the change under test.
    frame->idle();
    CRect r = view->getFrameRect();
    return frame->getBackBuffer()->getPixel(static_cast<int>(r.left), static_cast<int>(r.top)).red;
}

// Members are built in declaration order, so the frame has to stand above the input that is bound
// to it. TearDown runs while the listener is still alive, so the controls that point at it go
// first.
class Controls : public testing::Test {
protected:
    void TearDown() override { frame->forget(); }
    // Gives the pointer back with its own type. The tests release the bitmaps they make but not
    // these views, which go with the frame in TearDown.
    template <class T> T* add(T* view) {
        frame->addView(view);
        return view;
    }
    CFrame* frame = new CFrame(CRect(0, 0, 200, 200));
    RecordingListener listener;
    HeadlessInput input{*frame};
};

// The strip holds two images whose grey levels are 10 and 20, so the pixel tells which of them is
// drawn: 10 for value 0, 20 for value 1.
TEST_F(Controls, MovieButtonFlipsWhileThePointerStaysInside) {
    CBitmap* b = strip(2, 20, 10);
    auto* button = add(new CMovieButton(CRect(10, 10, 30, 20), &listener, 7, b));
    b->forget();
    EXPECT_EQ(shown(frame, button), 10);
    input.mouseDown(CPoint(15, 15));
    EXPECT_EQ(button->getValue(), 1.f);
    EXPECT_EQ(shown(frame, button), 20);
    input.mouseMoved(CPoint(50, 50)); // out: back to what it was
    EXPECT_EQ(button->getValue(), 0.f);
    input.mouseMoved(CPoint(12, 12)); // in again
    input.mouseUp(CPoint(12, 12));
    EXPECT_EQ(button->getValue(), 1.f);
    // Three changes: the press to 1, leaving to 0 and coming back to 1. The release adds none, and
    // the whole gesture is a single edit between one begin and one end.
    ASSERT_EQ(listener.changes.size(), 3u);
    EXPECT_EQ(listener.edits, (std::vector<std::string>{"begin 7", "end 7"}));
    input.click(CPoint(15, 15), kRButton); // only the left button presses it
    EXPECT_EQ(button->getValue(), 1.f);
}

// Ten images give nine steps, and the image is the value times 9, rounded: 0.05 gives 0.45 and
// image 0, 0.06 gives 0.54 and image 1, 0.5 gives 4.5 and image 5. Values outside 0 to 1 stop at
// the first or last image.
TEST_F(Controls, MovieBitmapAndAnimKnobShowTheValuesImage) {
    CBitmap* b = strip(10, 8, 4);
    auto* movie = add(new CMovieBitmap(CRect(0, 0, 8, 4), nullptr, 0, b));
    auto* knob = add(new CAnimKnob(CRect(20, 0, 28, 4), &listener, 1, b));
    b->forget();
    EXPECT_EQ(movie->getNumSubPixmaps(), 10);
    struct Case {
        float value;
        int image;
    } cases[] = {{0.f, 0}, {0.05f, 0}, {0.06f, 1}, {0.5f, 5}, {1.f, 9}, {7.f, 9}, {-1.f, 0}};
    for (const Case& c : cases) {
        movie->setValue(c.value);
        movie->setDirty();
        EXPECT_EQ(movie->currentImage(), c.image) << c.value;
        EXPECT_EQ(shown(frame, movie), 10 * (c.image + 1)) << c.value;
    }
    knob->setValue(0.f);
    // Inverted, value 0 shows the last image instead of the first: index 9, grey 10 x (9 + 1) =
    // 100.
    knob->setInverseBitmap(true);
    knob->setDirty();
    EXPECT_EQ(shown(frame, knob), 100);
}

// Each gesture starts from the value the one before it left, so the order of the steps matters: 0
// to 0.5, 0.55, 0.25, 0.35 and at last about 0.5.
TEST_F(Controls, AnimKnobDragsByTheKnobMode) {
    CBitmap* b = strip(3, 20, 20);
    auto* knob = add(new CAnimKnob(CRect(0, 0, 20, 20), &listener, 1, b));
    b->forget();
    frame->setKnobMode(kLinearMode);
    input.mouseDown(CPoint(10, 10));
    input.mouseMoved(CPoint(10, -90)); // 100 pixels up: half the range
    EXPECT_FLOAT_EQ(knob->getValue(), 0.5f);
    input.mouseUp(CPoint(10, -90));
    // A drag to the right adds like one upwards. With shift, 100 pixels are worth a tenth of the
    // plain 0.5, so 0.5 becomes 0.55.
    input.mouseDown(CPoint(10, 10), kLButton | kShift);
    input.mouseMoved(CPoint(110, 10)); // 100 right, finer by the zoom factor
    EXPECT_FLOAT_EQ(knob->getValue(), 0.55f);
    input.mouseUp(CPoint(110, 10));
    knob->setDefaultValue(0.25f);
    input.click(CPoint(10, 10), kLButton | kControl);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
    knob->setWheelInc(0.1f);
    input.wheel(CPoint(10, 10), 1.f);
    EXPECT_FLOAT_EQ(knob->getValue(), 0.35f);
    frame->setKnobMode(kCircularMode);
    // In circular mode the press alone sets the value, from the angle around the centre (10, 10);
    // the tolerance allows for rounding in the angle.
    input.mouseDown(CPoint(10, 0)); // straight up: the middle of the 270-degree range
    EXPECT_NEAR(knob->getValue(), 0.5f, 1e-4f);
    input.mouseUp(CPoint(10, 0));
    EXPECT_FALSE(listener.changes.empty());
}

TEST_F(Controls, TextDisplaysDrawTheirTextWithTheirColours) {
    auto* label = add(new CTextLabel(CRect(0, 0, 100, 20), "Hello"));
    label->setBackColor(CColor{0, 0, 255, 255});
    label->setFontColor(kWhiteCColor);
    label->setFont(new CFontDesc("DejaVu Sans", 16));
    label->getFont()->forget();
    frame->idle();
    int white = 0;
    for (int x = 0; x < 100; ++x)
        for (int y = 0; y < 20; ++y)
            if (frame->getBackBuffer()->getPixel(x, y).red > 200) ++white;
    EXPECT_GT(white, 20); // the text
    EXPECT_EQ(frame->getBackBuffer()->getPixel(50, 1), (CColor{0, 0, 255, 255}));
    label->setText("Hello");
    EXPECT_FALSE(label->isDirty());
    label->setText("Bye");
    EXPECT_TRUE(label->isDirty());
    CParamDisplay display(CRect(0, 0, 10, 10));
    char text[256];
    display.valueToString(0.5f, text);
    EXPECT_STREQ(text, "0.50");
    // The installed function replaces the two-decimal default and receives the pointer given
    // beside it, here "at". The cast drops const for the void* parameter; the function just reads
    // it.
    display.setValueToStringProc(
        [](float v, char out[256], void* data) {
            std::snprintf(out, 256, "%s %d", static_cast<const char*>(data), static_cast<int>(v * 100));
            return true;
        },
        const_cast<char*>("at"));
    display.valueToString(0.25f, text);
    EXPECT_STREQ(text, "at 25");
}

TEST_F(Controls, OptionMenuEntriesAndCurrentEntry) {
    COptionMenu menu(CRect(0, 0, 50, 20), &listener, 3, nullptr, nullptr, kCheckStyle);
    menu.addEntry("One");
    menu.addEntry("-");
    menu.addEntry("Two", -1, CMenuItem::kDisabled);
    // Inserting at 0 pushes the others down: Zero 0, One 1, the separator 2, Two 3. The checks
    // below use these places.
    menu.addEntry("Zero", 0);
    EXPECT_EQ(menu.getNbEntries(), 4);
    EXPECT_TRUE(menu.getEntry(2)->isSeparator());
    EXPECT_EQ(menu.addEntry("Past", 9), nullptr);
    EXPECT_TRUE(menu.setCurrent(2, false)); // "Two", the third entry that is no separator
    EXPECT_STREQ(menu.getCurrent()->getTitle(), "Two");
    EXPECT_EQ(menu.getCurrentIndex(true), 3);
    EXPECT_EQ(menu.getCurrentIndex(false), 2);
    EXPECT_TRUE(menu.isCheckEntry(3)); // the check style marks the current entry alone
    EXPECT_FALSE(menu.isCheckEntry(0));
    EXPECT_FALSE(menu.getEntry(3)->isEnabled());
    EXPECT_FALSE(menu.checkEntry(2, true)); // a separator takes no mark
    // Removing an entry ahead of the current one moves its index from 3 to 2, so the menu still
    // points at Two.
    EXPECT_TRUE(menu.removeEntry(0));
    EXPECT_EQ(menu.getCurrentIndex(true), 2);
}

TEST_F(Controls, OptionMenuPopsUpOncePerClickAndReportsTheChoice) {
    auto* menu = add(new COptionMenu(CRect(10, 10, 60, 30), &listener, 4));
    menu->addEntry("Root");
    auto* sub = new COptionMenu(CRect(10, 10, 60, 30), &listener, 4);
    sub->addEntry("A");
    sub->addEntry("B");
    menu->addEntry(sub, "Sub");
    sub->forget();
    // The answers are used up in order, one per popup, so all four are queued before the first
    // click.
    ScriptedOptionMenus script;
    script.choose({"Sub", "B"});
    script.choose({"Root"});
    script.dismiss();
    script.choose({"Sub"}); // a submenu title is no choice
    input.click(CPoint(20, 20));
    ASSERT_EQ(script.shown().size(), 1u); // once per click
    EXPECT_EQ(script.shown()[0].titles, (std::vector<std::string>{"Root", "Sub"}));
    EXPECT_GT(script.shown()[0].image->getHeight(), 2 * OptionMenuLayout::kItemHeight);
    long index = -1;
    // The result is the menu that holds the chosen entry, with the index inside it written through
    // the argument: B is entry 1 of the submenu. Both menus share listener and tag, yet the choice
    // counts as one change.
    EXPECT_EQ(menu->getLastItemMenu(index), sub);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(listener.changes.size(), 1u);
    input.click(CPoint(20, 20));
    EXPECT_EQ(menu->getLastItemMenu(index), menu);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(menu->getValue(), 0.f);
    EXPECT_EQ(listener.changes.size(), 2u);
    input.click(CPoint(20, 20));
    input.click(CPoint(20, 20));
    EXPECT_EQ(listener.changes.size(), 2u); // dismissed: nothing changes
    EXPECT_EQ(script.shown().size(), 4u);
    EXPECT_EQ(frame->getFocusView(), nullptr);
}

TEST_F(Controls, OptionMenuKeysStepOverWhatCannotBeChosenAndChecksShowByStyle) {
    auto* menu = add(new COptionMenu(CRect(10, 10, 60, 30), &listener, 4));
    menu->addEntry("A");
    menu->addEntry("-");
    menu->addEntry("B", -1, CMenuItem::kDisabled);
    menu->addEntry("C");
    // Setting the entry from code is not reported: the listener's count is 1 after the first key
    // below, not 2.
    menu->setCurrent(0);
    frame->setFocusView(nullptr);
    VstKeyCode down{0, VKEY_DOWN, 0};
    EXPECT_EQ(menu->onKeyDown(down), kKeyHandled);
    // From A at 0 the key passes the separator at 1 and the disabled B at 2 and lands on C at 3.
    // The value is the index with separators counted.
    EXPECT_EQ(menu->getCurrentIndex(true), 3);
    EXPECT_EQ(menu->getValue(), 3.f);
    EXPECT_EQ(menu->onKeyDown(down), kKeyHandled); // nothing after the last
    EXPECT_EQ(listener.changes.size(), 1u);
    VstKeyCode shifted{0, VKEY_UP, MODIFIER_SHIFT};
    EXPECT_EQ(menu->onKeyDown(shifted), kKeyNotHandled);

    ScriptedOptionMenus script;
    script.choose({"A"});
    VstKeyCode enter{0, VKEY_RETURN, 0};
    EXPECT_EQ(menu->onKeyDown(enter), kKeyHandled); // pops up
    EXPECT_EQ(script.shown().size(), 1u);
    EXPECT_EQ(menu->getValue(), 0.f);

    menu->checkEntry(3, true);
    EXPECT_FALSE(menu->showsCheckMark(3)); // without a check style the mark is not shown
    menu->setStyle(kMultipleCheckStyle);
    EXPECT_TRUE(menu->showsCheckMark(3));
    EXPECT_FALSE(menu->showsCheckMark(1));
}

// A derived class is needed to fill in the frame, which make() ties to the editor and opens
// without a native window, hence headless.
class Editor : public PluginGUIEditor {
public:
    Editor() : PluginGUIEditor(nullptr) {}
    void make() {
        frame = new CFrame(CRect(0, 0, 40, 40), nullptr, this);
        openFrameInWindow(*frame, nullptr);
    }
    ~Editor() override {
        if (frame) frame->forget();
    }
};

TEST(PluginGUIEditor, DrawRendersTheAreaAskedFor) {
    Editor editor;
    editor.make();
    CFrame* frame = editor.getFrame();
    EXPECT_TRUE(frame->isOpen());
    EXPECT_EQ(frame->getPlatformType(), PlatformType::kHeadless);
    auto* view = new RecordingControl(CRect(0, 0, 40, 40), nullptr, 0, kRedCColor);
    frame->addView(view);
    ERect area{0, 0, 10, 10};
    editor.draw(&area);
    EXPECT_EQ(frame->getBackBuffer()->getPixel(5, 5), kRedCColor);
    EXPECT_EQ(view->draws, 1);
    editor.idle(); // the rest of the frame, still marked
    EXPECT_GE(view->draws, 1);
    ERect* r = nullptr;
    EXPECT_EQ(editor.getRect(&r), 1);
    EXPECT_EQ(editor.open(reinterpret_cast<void*>(0x1234)), 1);
    EXPECT_EQ(editor.getSystemWindow(), reinterpret_cast<void*>(0x1234));
    editor.close();
    EXPECT_EQ(editor.getSystemWindow(), nullptr);
}

} // namespace
