// The window's controls, containers, bitmap fonts and the description reader, headless.
#include "base/System.h"
#include "controlcenter/Bitmap.h"
#include "controlcenter/BitmapFont.h"
#include "controlcenter/Buttons.h"
#include "controlcenter/Displays.h"
#include "controlcenter/Manager.h"
#include "controlcenter/Menu.h"
#include "controlcenter/StringParameter.h"
#include "controlcenter/tests/EngineSupport.h"
#include "platform/clock/Clock.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/HeadlessInput.h"
#include "platform/gui/OptionMenuPopup.h"
#include "platform/gui/tests/GuiTestSupport.h"
#include "platform/win32/Window.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Ardent;
using namespace Ardent::GUI;
using namespace VSTGUI;
using cctest::engineFromText;
using cctest::RecordingEngineSink;
using LogicEngine::Parameter;

namespace {

CBitmap* strip(int n, int w, int h) {
    return guitest::strip(n, w, h, 20);
}

const char* const kEngine = R"(<pe><domain name="D">
    <list name="Paths" imax="3" vmax="3">
      <entry index="0" string="Plain"/><entry index="1" string="A/x"/><entry index="2" string="A/y"/>
      <entry index="3" string="B/z"/>
    </list>
    <set name="S">
      <parameter name="Gate" max="1" d="1"/>
      <parameter name="Show" max="3"/>
      <parameter name="Tab" max="4" d="2" e="Open"/>
      <parameter name="Ok" max="20"/>
      <parameter name="Pick" max="3" l="Paths"/>
      <parameter name="Level" max="100"/>
      <string name="Label" max="40">first</string>
    </set>
    <expression name="Open"><token p="D/S/Gate"/></expression>
    <expression name="Shown"><token p="D/S/Show"/></expression>
  </domain></pe>)";

class WindowControls : public testing::Test {
protected:
    void SetUp() override {
        core = engineFromText(kEngine);
        manager = std::make_unique<Manager>(core.get());
    }
    void TearDown() override { frame->forget(); }
    Parameter* parameter(const char* name) {
        return core->findParameter((std::string("D/S/") + name).c_str());
    }
    LogicEngine::Expression* expression(const char* name) {
        return core->findExpression((std::string("D/") + name).c_str());
    }
    template <class T> T* add(T* view, LogicEngine::Expression* e = nullptr, CViewContainer* into = nullptr) {
        (into ? into : static_cast<CViewContainer*>(frame))->addView(view);
        view->bindView();
        if (e) view->setExpression(e);
        return view;
    }
    int greyAt(int x, int y) {
        frame->idle();
        return frame->getBackBuffer()->getPixel(x, y).red;
    }

    std::unique_ptr<LogicEngine::Core> core;
    std::unique_ptr<Manager> manager;
    CFrame* frame = new CFrame(CRect(0, 0, 300, 200));
    HeadlessInput input{*frame};
};

TEST_F(WindowControls, ButtonPressStoresTheMaximumThroughTheManager) {
    CBitmap* b = strip(2, 20, 10);
    auto* button = add(new Button(CRect(10, 10, 30, 20), manager.get(), 0, b, parameter("Ok")));
    b->forget();
    EXPECT_EQ(greyAt(15, 15), 20);
    input.click(CPoint(15, 15));
    EXPECT_EQ(parameter("Ok")->get(0), 20);
    EXPECT_EQ(greyAt(15, 15), 40);
    parameter("Ok")->set(0, 0, 0); // the engine redraws it
    EXPECT_TRUE(button->isDirty());
    EXPECT_EQ(greyAt(15, 15), 20);
}

TEST_F(WindowControls, RadioButtonsSetTheirValueOnceAndFollowTheEnabledState) {
    CBitmap* b = strip(2, 20, 10);
    auto* r2 = add(new RadioButton(CRect(10, 10, 30, 20), manager.get(), 0, 2, b, parameter("Tab")));
    auto* r3 = add(new RadioButton(CRect(40, 10, 60, 20), manager.get(), 0, 3, b, parameter("Tab")));
    b->forget();
    EXPECT_EQ(greyAt(15, 15), 40); // Tab is 2: its second image
    EXPECT_EQ(greyAt(45, 15), 20);
    RecordingEngineSink sink;
    parameter("Tab")->addSink(&sink);
    input.click(CPoint(15, 15)); // already 2: nothing set, nothing told
    EXPECT_TRUE(sink.lines.empty());
    input.mouseDown(CPoint(45, 15));
    EXPECT_EQ(parameter("Tab")->get(0), 3);
    EXPECT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(greyAt(45, 15), 40);
    input.mouseMoved(CPoint(60, 20)); // its edge: still on it, already set
    input.mouseMoved(CPoint(15, 15)); // onto the other one: only the pressed button tracks
    input.mouseUp(CPoint(15, 15));
    EXPECT_EQ(parameter("Tab")->get(0), 3);
    EXPECT_EQ(sink.lines.size(), 1u);
    // Disabled by its enabling expression: half opacity, and no clicks after the redraw.
    parameter("Gate")->set(0, 0, 0);
    EXPECT_FALSE(parameter("Tab")->isEnabled(0));
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(15, 15).red, 20 / 2); // 127/255 of 20 over black
    EXPECT_EQ(r2->opacity(), 127);
    EXPECT_FALSE(r2->getMouseEnabled());
    input.click(CPoint(15, 15));
    EXPECT_EQ(parameter("Tab")->get(0), 3);
    EXPECT_TRUE(r3->getMouseEnabled() == false);
    // Without a parameter a radio button ignores clicks.
    auto* loose = add(new RadioButton(CRect(100, 10, 120, 20), manager.get(), 0, 1, nullptr, nullptr));
    frame->idle();
    EXPECT_EQ(input.click(CPoint(105, 15)), kMouseEventHandled);
    EXPECT_EQ(loose->getValue(), 0.f);
}

TEST_F(WindowControls, HiddenContainersDrawNothingAndTakeNoClick) {
    auto* page = add(new Container(CRect(0, 0, 100, 100), nullptr, nullptr), expression("Shown"));
    page->setBackgroundColor(CColor{200, 0, 0, 255});
    CBitmap* b = strip(2, 20, 10);
    add(new Button(CRect(10, 10, 30, 20), manager.get(), 0, b, parameter("Ok")), nullptr, page);
    b->forget();
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(50, 50).red, 0); // the frame's black shows
    EXPECT_FALSE(page->isDirty());
    input.click(CPoint(15, 15));
    EXPECT_EQ(parameter("Ok")->get(0), 0);
    parameter("Show")->set(0, 1, 0);
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(50, 50).red, 200);
    input.click(CPoint(15, 15));
    EXPECT_EQ(parameter("Ok")->get(0), 20);
    parameter("Show")->set(0, 0, 0); // hidden again: the area is uncovered at once
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(50, 50).red, 0);
}

TEST_F(WindowControls, AnimatedButtonShowsItsStillImageAtOneAndAnimatesAtTwo) {
    platform::Clock::VirtualScope clock;
    CBitmap* still = strip(2, 20, 10);
    CBitmap* anim = strip(4, 20, 10);
    // A "Ready" expression of 0, 1 or 2: Show is read as it is.
    auto* button = add(new AnimButton(CRect(10, 10, 30, 20), manager.get(), 0, still, anim, 4, 10,
                                      expression("Shown"), parameter("Ok")),
                       expression("Shown"));
    still->forget();
    anim->forget();
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(15, 15).red, 0); // 0: hidden
    parameter("Show")->set(0, 1, 0);
    EXPECT_EQ(greyAt(15, 15), 20); // 1: the still image
    EXPECT_FALSE(button->isAnimating());
    parameter("Show")->set(0, 2, 0);
    std::vector<int> frames;
    for (int tick = 0; tick < 8; ++tick) {
        clock.clock().advance(std::chrono::milliseconds(50));
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) // the button's own timer marks it
            DispatchMessageA(&msg);
        frame->idle();
        frames.push_back(button->getFrame());
    }
    EXPECT_TRUE(button->isAnimating());
    // Forwards and backwards over the four frames.
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 3, 2, 1, 0, 1, 2}));
    EXPECT_EQ(frame->getBackBuffer()->getPixel(15, 15).red, 20 * (frames.back() + 1));
    input.click(CPoint(15, 15)); // pressing sets the maximum, which ends the animation
    EXPECT_EQ(parameter("Ok")->get(0), 20);
    frame->idle();
    EXPECT_FALSE(button->isAnimating());
}

TEST_F(WindowControls, MenuOffersTheListWithSubmenusAndSetsTheChosenValue) {
    auto* menu = add(new Menu(CRect(0, 0, 100, 20), manager.get(), 0, nullptr, nullptr, parameter("Pick")));
    ASSERT_EQ(menu->getNbEntries(), 3); // "Plain", then submenus A and B
    EXPECT_STREQ(menu->getEntry(0)->getTitle(), "Plain");
    ASSERT_NE(menu->getSubMenu(1), nullptr);
    EXPECT_EQ(menu->getSubMenu(1)->getNbEntries(), 2);
    EXPECT_STREQ(menu->getEntry(2)->getTitle(), "B");
    ScriptedOptionMenus script;
    script.choose({"A", "y"});
    script.choose({"Plain"});
    script.dismiss();
    input.click(CPoint(10, 10));
    EXPECT_EQ(parameter("Pick")->get(0), 2);
    input.click(CPoint(10, 10));
    EXPECT_EQ(parameter("Pick")->get(0), 0); // root entries give 0
    parameter("Pick")->set(0, 3, 0);
    input.click(CPoint(10, 10));
    EXPECT_EQ(parameter("Pick")->get(0), 3); // dismissed
    EXPECT_EQ(script.shown().size(), 3u);
    EXPECT_EQ(Menu::shownText("A/B/name"), "name");
    EXPECT_EQ(Menu::shownText("/root"), "/root");
    EXPECT_EQ(Menu::shownText(std::string(600, 'x').append("/tail").c_str()).size(), 605u); // "/" past 512
}

TEST_F(WindowControls, BrowserCellsProgressFillAndLabelRedraws) {
    auto* browser =
        add(new PatchBrowser(CRect(10, 20, 630, 196), manager.get(), 0, nullptr, parameter("Pick")));
    EXPECT_EQ(browser->cell(17), CRect(90, 31, 150, 39));
    auto* bar = add(new ProgressBar(CRect(0, 100, 200, 110), manager.get(), 0, nullptr, nullptr,
                                    CColor{0, 200, 0, 255}, CColor{0, 0, 90, 255}, parameter("Level")));
    parameter("Level")->set(0, 50, 0);
    EXPECT_EQ(bar->fillWidth(), 100);
    frame->idle();
    EXPECT_EQ(frame->getBackBuffer()->getPixel(99, 105).green, 200);
    EXPECT_EQ(frame->getBackBuffer()->getPixel(100, 105).blue, 90);
    auto* label =
        add(new TextLabel(CRect(0, 150, 100, 160), manager.get(), 0, nullptr, 0, parameter("Label")));
    frame->idle();
    EXPECT_FALSE(label->getMouseEnabled()); // labels never take the mouse
    EXPECT_FALSE(label->isDirty());
    parameter("Label")->setText(0, "second", 0);
    EXPECT_TRUE(label->isDirty());
    label->setText("abc"); // the first text fixes the room
    label->setText("abcdef");
    EXPECT_STREQ(label->getText(), "abc");
}

// A font image of `count` bands of `h` rows, the marker of glyph g at column widths[g] + 1.
CBitmap* fontImage(int width, int h, int count, const std::vector<int>& widths, bool markers = true,
                   bool inkedBlank = true) {
    COffscreenContext c(nullptr, width, h * count, CColor{0, 0, 0, 0});
    for (int g = 0; g < count; ++g) {
        const int w = widths[static_cast<size_t>(g) % widths.size()];
        if (markers) c.drawPoint(CPoint(w + 1, g * h), BitmapFont::kMarker);
        if (g == 0 && !inkedBlank) continue;
        c.setFillColor(kWhiteCColor);
        c.drawRect(CRect(0, g * h + 1, w + 1, g * h + h), kDrawFilled);
    }
    CBitmap* b = c.getBitmap();
    b->remember();
    return b;
}

TEST(BitmapFont, MeasuresGlyphsFromTheirMarkers) {
    CBitmap* image = fontImage(8, 10, 96, {5});
    BitmapFont font(image);
    image->forget();
    EXPECT_EQ(font.getGlyphHeight(), 10);
    EXPECT_EQ(font.getGlyphCount(), 96);
    EXPECT_EQ(font.getGlyphWidth('A' - 32), 5);
    EXPECT_EQ(font.getTextWidth("AB"), 10);
    EXPECT_EQ(font.getTextWidth("\xE9"), 0); // 233: no glyph
    EXPECT_EQ(font.getTextWidth(nullptr), 0);
    CBitmap* plain = fontImage(12, 10, 96, {5}, false);
    BitmapFont unmarked(plain);
    plain->forget();
    EXPECT_EQ(unmarked.getGlyphHeight(), 10); // 960 / 96
    EXPECT_EQ(unmarked.getGlyphWidth(40), 12);
    BitmapFont none(nullptr);
    EXPECT_EQ(none.getTextWidth("abc"), 0);
}

TEST(BitmapFont, DrawsGlyphsWithOverlapLineFeedsAndWrapping) {
    CBitmap* image = fontImage(8, 10, 96, {5});
    BitmapFont font(image);
    image->forget();
    COffscreenContext c(nullptr, 100, 60, kBlackCColor);
    font.drawText(&c, CRect(0, 0, 100, 60), "A\nB", 0, BitmapFont::kTop, 255);
    auto lit = [&](int x, int y) { return c.getPixel(x, y).red == 255; };
    // "A" is drawn 6 pixels wide and 9 high from (0, 0); "B" h + 2 = 12 lower at the start.
    EXPECT_TRUE(lit(5, 0));
    EXPECT_FALSE(lit(6, 0));
    EXPECT_TRUE(lit(0, 8));
    EXPECT_FALSE(lit(0, 9));
    EXPECT_TRUE(lit(0, 12));
    EXPECT_FALSE(lit(0, 11));
    // Centred: trunc(0 + 100 * 0.5) - trunc(10 * 0.5) = 45.
    COffscreenContext centred(nullptr, 100, 10, kBlackCColor);
    font.drawText(&centred, CRect(0, 0, 100, 10), "AB", 1, BitmapFont::kTop, 255);
    EXPECT_EQ(centred.getPixel(44, 3).red, 0);
    EXPECT_EQ(centred.getPixel(45, 3).red, 255);
    // A word that would reach the right edge goes to the next line, in a box of two lines.
    // (Every glyph of this font is a filled box, the blank too.)
    COffscreenContext wrapped(nullptr, 30, 30, kBlackCColor);
    font.drawText(&wrapped, CRect(0, 0, 18, 30), "AA AA", 0, BitmapFont::kTop, 255);
    EXPECT_EQ(wrapped.getPixel(0, 12).red, 255);
    EXPECT_EQ(wrapped.getPixel(12, 3).red, 0); // the blank was not drawn there
    // One line high: no wrapping, the rest runs past the edge under the clip.
    COffscreenContext low(nullptr, 40, 10, kBlackCColor);
    font.drawText(&low, CRect(0, 0, 18, 10), "AA AA", 0, BitmapFont::kTop, 255);
    EXPECT_EQ(low.getPixel(12, 3).red, 255);
    EXPECT_EQ(low.getPixel(17, 3).red, 255);
    EXPECT_EQ(low.getPixel(18, 3).red, 0); // clipped at 18
    // Half opacity blends.
    COffscreenContext faded(nullptr, 10, 10, kBlackCColor);
    font.drawText(&faded, CRect(0, 0, 10, 10), "A", 0, BitmapFont::kTop, 127);
    EXPECT_NEAR(faded.getPixel(1, 1).red, 127, 2);
}

// Wrapped text loses nothing to the clip: a word goes to the next line when the blank before it,
// the word and its last glyph's extra column would pass the right edge. Glyphs of unequal widths,
// an empty blank; each width lays the text out anew.
TEST(BitmapFont, WrappedLinesAreDrawnWholeWithinTheirWidth) {
    CBitmap* image = fontImage(10, 10, 96, {4, 3, 5, 2, 6}, true, false);
    BitmapFont font(image);
    image->forget();
    const char* const text = "No Orvix NX can be found. Remove ALL cables from your Orvix NX\nWait for 30 seconds";
    auto ink = [&](int width, int height) {
        COffscreenContext c(nullptr, width, height, kBlackCColor);
        font.drawText(&c, CRect(0, 0, width, height), text, 0, BitmapFont::kTop, 255);
        long lit = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                lit += c.getPixel(x, y).red == 255;
        return lit;
    };
    const long whole = ink(600, 40);
    ASSERT_GT(whole, 0);
    // No narrower than the widest word, which no blank can break.
    int widest = 0;
    std::istringstream words(text);
    for (std::string word; words >> word;)
        widest = std::max(widest, font.getTextWidth(word.c_str()) + 1);
    for (int width = widest; width <= 120; ++width) {
        EXPECT_EQ(ink(width, 200), whole) << "width " << width;
        const std::vector<std::string> lines = font.breakLines(text, width);
        EXPECT_GE(lines.size(), 3u);
        for (const std::string& line : lines)
            EXPECT_LE(font.getTextWidth(line.c_str()) + 1, width) << line;
    }
}

const char* const kWindowEngine = R"(<pe><domain name="ControlCenter"><set name="S">
    <parameter name="P" max="3"/></set>
    <expression name="E"><token c="1"/></expression></domain></pe>)";

std::unique_ptr<Manager> readWindow(LogicEngine::Core* core, const std::string& body) {
    auto m = std::make_unique<Manager>(core);
    XML::Parser parser(m.get());
    parser.parseMemory(("<editor><frame width=\"300\" height=\"200\">" + body + "</frame></editor>").c_str());
    return m;
}

TEST(WindowDescription, GeometryBindingsAndTraces) {
    auto core = engineFromText(kWindowEngine);
    TraceCapture trace;
    auto m = readWindow(core.get(), R"(
        <container left="10" width="20" height="5"><control type="animation" width="30" left="5" height="4"
            parameter="ControlCenter/S/P"/></container>
        <container width="20" left="10" height="5" expression="ControlCenter/E" background="PNG/nothing.png"/>
        <container><control type="slider"/><control type="button" parameter="ControlCenter/S/Q"
            expression="ControlCenter/F" font="PNG/BG_Header.png"/></container>)");
    EXPECT_EQ(m->getWidth(), 300);
    EXPECT_EQ(m->getHeight(), 200);
    Container* root = m->getRoot();
    ASSERT_EQ(root->getNbViews(), 3);
    EXPECT_EQ(root->getView(0)->getViewSize(), CRect(10, 0, 30, 5));
    EXPECT_EQ(root->getView(1)->getViewSize(), CRect(10, 0, 30, 5));
    auto* first = dynamic_cast<Container*>(root->getView(0));
    ASSERT_EQ(first->getNbViews(), 1);
    // width before left: the right edge came from left 0, then only the left edge moved.
    EXPECT_EQ(first->getView(0)->getViewSize(), CRect(5, 0, 30, 4));
    auto* animation = dynamic_cast<Animation*>(first->getView(0));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->getNumSubPixmaps(), 4); // maximum + 1
    auto* last = dynamic_cast<Container*>(root->getView(2));
    EXPECT_EQ(last->getNbViews(), 1);
    EXPECT_TRUE(trace.contains("Unknown control type 'slider'\n"));
    EXPECT_TRUE(trace.contains("parameter 'ControlCenter/S/Q' not found!\n"));
    EXPECT_TRUE(trace.contains("expression 'ControlCenter/F' not found!\n"));
    EXPECT_TRUE(trace.contains("XML EOF reached\n"));
    // A missing image is kept as not loaded; a font attribute only loads into the cache.
    EXPECT_FALSE(m->loadBitmap("PNG/nothing.png")->isLoaded());
    EXPECT_TRUE(m->loadBitmap("png/bg_header.PNG")->isLoaded()); // names ignore case
    EXPECT_EQ(m->loadBitmap("PNG/BG_Header.png"), m->loadBitmap("PNG/BG_Header.png"));
    // Without a parameter an animation has one frame; so has a parameter below 0.
    auto n = readWindow(core.get(), R"(<container><control type="animation"/></container>)");
    auto* lone = dynamic_cast<Animation*>(dynamic_cast<Container*>(n->getRoot()->getView(0))->getView(0));
    ASSERT_NE(lone, nullptr);
    EXPECT_EQ(lone->getNumSubPixmaps(), 1);
}

TEST(WindowDescription, Colours) {
    EXPECT_EQ(Manager::parseColor("#11223344"), (CColor{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(Manager::parseColor("AABBCCDD"), (CColor{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(Manager::parseColor("fffffff"), (CColor{255, 255, 255, 239})); // seven digits
    const unsigned char missing = static_cast<unsigned char>((255 * 16 + 255) % 256);
    EXPECT_EQ(Manager::parseColor(""), (CColor{missing, missing, missing, missing}));
    EXPECT_EQ(Manager::parseColor("00g00000"),
              (CColor{0, static_cast<unsigned char>((255 * 16) % 256), 0, 0}));
}

TEST(WindowDescription, AControlOfZeroRangeStoresZero) {
    auto core = engineFromText(kWindowEngine);
    Manager m(core.get());
    Parameter* p = core->findParameter("ControlCenter/S/P");
    p->set(0, 2, 0);
    Button b(CRect(0, 0, 10, 10), &m, 0, nullptr, p);
    b.bindView();
    b.setMin(1.f);
    b.setMax(1.f);
    b.setValue(1.f);
    m.valueChanged(&b);
    EXPECT_EQ(p->get(0), 0);
}

} // namespace
