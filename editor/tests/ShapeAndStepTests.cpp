// The XY control with its oscillator shape pictures, the step sequencer, the remote template table
// and the static text.
#include "editor/ERemoteTemplateTable.h"
#include "editor/EStaticText.h"
#include "editor/EStepSequencer.h"
#include "editor/EXYControl.h"
#include "editor/tests/ControlTestSupport.h"
#include "model/Parameter.h"

#include <cmath>

using namespace edtest;

namespace {

class Shapes : public ControlStage {
protected:
    CParameter* p(const char* path) { return editor.model->findParameter(path); }
    EOscClassicShape* classic() {
        auto* c = add(new EOscClassicShape(CRect(0, 0, 128, 101), &listener, nullptr));
        c->setXParameter(p("Filter 1/Cutoff"));
        c->setYParameter(p("Filter 1/Resonance"));
        c->setWaveParameter(p("Filter 1/Mode"));
        c->setWheelInc(0.01f);
        return c;
    }
};

TEST_F(Shapes, ClassicShapeMorphsFromTheWaveThroughTheSawToThePulse) {
    EOscClassicShape* c = classic();
    const float pi = 3.14159265f;
    // Half height 50 about the centre line 50, columns 2 pixels wide; row 0 is a sine.
    struct Case {
        float pulseWidth, shape;
        int j;
        float v;
    } cases[] = {
        {0.f, 0.25f, 16, 0.5f * 1 + 0.5f * 0.5f},               // half wave, half saw
        {0.f, 0.25f, 40, 0.5f * std::sin(2 * pi * 40 / 64) + 0.5f * (1 - 40.f / 32)},
        {0.f, 0.75f, 10, 0.5f * (1 - 10.f / 32) + 0.5f},        // half saw, pulse 0.5 up to n = 32
        {0.f, 0.75f, 40, 0.5f * (1 - 40.f / 32) - 0.5f},
        {1.f, 1.f, 63, 1.f},                                     // n = 64: the pulse covers all
        {0.f, 1.f, 32, -1.f},
        {0.f, 0.5f, 0, 1.f},                                     // the falling saw
    };
    for (const Case& k : cases) {
        c->parameterValueChanged(p("Filter 1/Cutoff"), k.pulseWidth);
        c->parameterValueChanged(p("Filter 1/Resonance"), k.shape);
        CPoint points[66];
        c->shapePoints(CRect(0, 0, 128, 101), points);
        EXPECT_EQ(points[0], CPoint(0, 50));
        EXPECT_EQ(points[65], CPoint(127, 50));
        EXPECT_FLOAT_EQ(points[k.j + 1].x, 2.f * k.j);
        EXPECT_NEAR(points[k.j + 1].y, 50 - 50 * k.v, 1e-3) << k.pulseWidth << " " << k.shape << " " << k.j;
    }
    c->parameterValueChanged(p("Filter 1/Mode"), 1.f);
    EXPECT_EQ(c->getWaveIndex(), 63);
    c->parameterValueChanged(p("Filter 1/Mode"), 0.5f);
    EXPECT_EQ(c->getWaveIndex(), 32);
    // The shape is drawn in the fore colour over the back colour.
    c->setForeColor(CColor{0, 255, 0, 255});
    c->setBackColor(CColor{0, 0, 255, 255});
    c->parameterValueChanged(p("Filter 1/Resonance"), 0.5f);
    EXPECT_EQ(pixel(20, 30).blue, 255); // between the saw and the centre line: filled
    EXPECT_EQ(pixel(20, 5).blue, 0);    // above the saw
    EXPECT_EQ(pixel(100, 70).blue, 255);
    EXPECT_EQ(pixel(100, 90).blue, 0);
}

TEST_F(Shapes, DragsMoveByTheWheelIncrementAndControlClickResetsEnabledAxes) {
    EOscClassicShape* c = classic();
    input.mouseDown(CPoint(50, 50));
    input.mouseMoved(CPoint(53, 48));
    EXPECT_NEAR(c->getXValue(), 0.03f, 1e-6);
    EXPECT_NEAR(c->getYValue(), 0.02f, 1e-6);
    input.mouseMoved(CPoint(53, 48), kLButton | kShift);
    input.mouseMoved(CPoint(63, 48), kLButton | kShift); // a tenth with Shift
    EXPECT_NEAR(c->getXValue(), 0.04f, 1e-6);
    input.mouseMoved(CPoint(0, 48), kLButton); // held at the minimum
    EXPECT_FLOAT_EQ(c->getXValue(), 0.f);
    input.mouseUp(CPoint(0, 48));
    EXPECT_EQ(listener.edits.front(), "begin " + std::to_string(EXYControl::kTag));

    c->parameterEnabledChanged(p("Filter 1/Cutoff"), false);
    c->setXDefault(0.7f);
    c->setYDefault(0.3f);
    const float x = c->getXValue();
    input.click(CPoint(90, 20), kLButton | kControl);
    EXPECT_FLOAT_EQ(c->getXValue(), x);
    EXPECT_FLOAT_EQ(c->getYValue(), 0.3f);
    c->parameterEnabledChanged(p("Filter 1/Resonance"), false);
    const size_t before = listener.changes.size();
    input.click(CPoint(95, 25));
    EXPECT_EQ(listener.changes.size(), before); // neither axis: no click taken
}

TEST_F(Shapes, SwarmVoicesGrowWithTheDensity) {
    auto* s = add(new EOscSwarmShape(CRect(0, 0, 90, 40), &listener, nullptr));
    struct Case {
        int index, voices;
        float fraction;
    } cases[] = {{0, 2, 0.f}, {31, 2, 31.f / 32}, {32, 3, 0.f}, {79, 4, 15.f / 16},
                 {96, 6, 0.f}, {127, 9, 7.f / 8},   {128, 9, 7.f / 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(s->voiceCount(c.index), c.voices) << c.index;
        EXPECT_NEAR(s->lastVoiceFraction(c.index), c.fraction, 1e-5) << c.index;
    }
    // Spread 0: lines 2 pixels apart about x = 45, the second of zero height at density 0.
    s->setForeColor(CColor{255, 255, 255, 255});
    EXPECT_EQ(grey(45, 20), 255);
    EXPECT_EQ(grey(47, 20), 0);
    EXPECT_EQ(grey(46, 20), 0);
}

class Steps : public ControlStage {
protected:
    // 32 steps over 256 pixels: cells of 8.
    EStepSequencer* make() {
        auto* s = add(EStepSequencer::createArpEdit(CRect(0, 0, 256, 100), &listener, nullptr));
        for (int i = 0; i < 32; ++i)
            s->setStepValues(i, i % 4 == 0 ? 1.f : 0.f, 1.f, 0.5f, 0.f);
        s->layout(CRect(0, 0, 256, 100));
        return s;
    }
};

TEST_F(Steps, AStepThatIsOnCoversTheStepsAfterItThatAreOff) {
    EStepSequencer* s = make();
    EXPECT_EQ(s->stepCount(), 32);
    EXPECT_FLOAT_EQ(s->step(0).blockLeft, 0.f);
    EXPECT_FLOAT_EQ(s->step(0).blockRight, 32.f);
    EXPECT_FLOAT_EQ(s->step(0).noteEnd, 32.f); // length 1 spans the four cells
    EXPECT_FLOAT_EQ(s->step(0).velocityY, 50.f);
    EXPECT_FLOAT_EQ(s->step(1).blockRight, 0.f);
    s->setStepValues(4, 1.f, 0.f, 1.f, 0.f);
    s->layout(CRect(0, 0, 256, 100));
    EXPECT_FLOAT_EQ(s->step(4).noteEnd, 32.f + 2); // length 0: two pixels
    // Hit zones: the right edge is the length, the top the velocity, both the corner.
    struct Case {
        CPoint where;
        int zones;
        int cursor;
    } cases[] = {{CPoint(28, 80), 2, 2}, {CPoint(10, 52), 4, 3}, {CPoint(30, 52), 6, 5}, {CPoint(10, 80), 16, 0}};
    for (const Case& c : cases) {
        int index = -1, zones = 0;
        EXPECT_TRUE(s->hitTest(c.where, 0, index, zones));
        EXPECT_EQ(index, 0);
        EXPECT_EQ(zones, c.zones) << c.where.x << "," << c.where.y;
        EXPECT_EQ(s->cursorForPoint(c.where, 0), c.cursor);
    }
}

TEST_F(Steps, AltTogglesAStepAndTheLengthStaysHeldUntilTheMouseComesBack) {
    EStepSequencer* s = make();
    s->setStepValues(0, 0.f, 1.f, 0.5f, 0.f); // the first cells lie under no bar now
    s->layout(CRect(0, 0, 256, 100));
    input.click(CPoint(4, 80));
    EXPECT_FALSE(s->step(0).on);
    EXPECT_TRUE(listener.changes.empty());
    input.click(CPoint(6, 80), kLButton | kAlt);
    EXPECT_TRUE(s->step(0).on);
    EXPECT_EQ(listener.changes.size(), 1u);

    s->setStepValues(0, 1.f, 0.75f, 0.5f, 0.f);
    s->layout(CRect(0, 0, 256, 100));
    // The bar ends at 2 + 30 x 0.75 = 24.5; its edge zone starts 8 pixels before.
    input.mouseDown(CPoint(20, 80));
    input.mouseMoved(CPoint(44, 80)); // + 24 / 32 = 1.5: held at 1
    EXPECT_FLOAT_EQ(s->step(0).length, 1.f);
    input.mouseMoved(CPoint(36, 80)); // running 1.25: still 1
    EXPECT_FLOAT_EQ(s->step(0).length, 1.f);
    input.mouseMoved(CPoint(20, 80)); // back where it started
    EXPECT_FLOAT_EQ(s->step(0).length, 0.75f);
    input.mouseUp(CPoint(20, 80));
    // A disabled velocity shows no velocity zone.
    CParameter *bits, *length, *velocity, *fourth;
    s->getStepParameters(0, bits, length, velocity, fourth);
    ASSERT_EQ(velocity, nullptr); // the fixture has no arpeggiator: bind one
    CParameter* v = editor.model->findParameter("Filter 1/Cutoff");
    s->setStepParameters(0, nullptr, nullptr, v, nullptr);
    s->parameterEnabledChanged(v, false);
    int index = -1, zones = 0;
    s->hitTest(CPoint(10, 52), 0, index, zones);
    EXPECT_EQ(zones & 4, 0);
}

TEST(RemoteTemplateTables, PlaceholdersUntilBoundAndRenamingOnlyWithAParameter) {
    ERemoteTemplateTable t(CRect(0, 0, 448, 160), nullptr, 1, nullptr);
    EXPECT_EQ(t.cellCount(), 32);
    EXPECT_EQ(t.rows(), 8);
    EXPECT_EQ(t.cell(0).label, " 0");
    EXPECT_EQ(t.cell(0).text, "Entry  0        ");
    EXPECT_EQ(t.cell(31).text, "Entry 31        ");
    EXPECT_EQ(t.textWidth(), 96);
    EXPECT_EQ(t.gridColour().alpha, 0);
    EXPECT_FALSE(t.canRename());
    EXPECT_TRUE(t.dragText(3).empty());
    auto model = makeModel();
    t.setSelectionParameter(model->findParameter("Filter 1/Mode"));
    EXPECT_TRUE(t.canRename());
    t.refreshTexts(0);
    EXPECT_EQ(t.cell(1).text, "HP              ");
    EXPECT_EQ(t.cell(4).text, "Entry  4        "); // past the values: kept
}

TEST_F(Shapes, StaticTextTakesNoClicksAndAlignsByTheLabelBits) {
    auto* text = add(new EStaticText(CRect(0, 0, 100, 40), "Hi"));
    EXPECT_FALSE(text->getMouseEnabled());
    text->setFontColor(CColor{255, 255, 255, 255});
    text->setFont(kNormalFont, 20, kNormalFace);
    auto inkColumns = [&](int from, int to) {
        frame->idle();
        int ink = 0;
        for (int x = from; x < to; ++x)
            for (int y = 0; y < 40; ++y)
                ink += frame->getBackBuffer()->getPixel(x, y).red > 128;
        return ink;
    };
    text->setAlign(8); // left
    EXPECT_GT(inkColumns(0, 30), 0);
    EXPECT_EQ(inkColumns(70, 100), 0);
    text->setAlign(16); // right
    EXPECT_EQ(inkColumns(0, 30), 0);
    EXPECT_GT(inkColumns(70, 100), 0);
}

} // namespace
