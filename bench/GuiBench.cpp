// Drawing cost of the view layer: an editor-sized frame full of controls redrawn completely (the
// first paint) and with one control changed (a parameter moving under the 20 ms editor timer).
#include "platform/gui/CControl.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"

#include <benchmark/benchmark.h>

using namespace VSTGUI;

namespace {

// Draws what a typical control draws: a film-strip image, a frame and a short text.
class BenchControl : public CControl {
public:
    BenchControl(const CRect& size, CBitmap* strip) : CControl(size, nullptr, 0), strip_(strip) {}
    void draw(CDrawContext* c) override {
        strip_->draw(c, size, CPoint(0, static_cast<int>(getValue() * 9) * size.height()));
        c->setFrameColor(kWhiteCColor);
        c->drawRect(size);
        c->setFontColor(kWhiteCColor);
        c->setFont(kNormalFontSmall);
        c->drawString("12.5", size);
    }

private:
    CBitmap* strip_;
};

struct Editor {
    Editor() : strip(new CBitmap(40, 400)), frame(new CFrame(CRect(0, 0, 800, 600))) {
        COffscreenContext paint(strip);
        for (int i = 0; i < 10; ++i) {
            paint.setFillColor(MakeCColor(static_cast<unsigned char>(20 * i), 80, 160));
            paint.drawRect(CRect(0, 40 * i, 40, 40 * i + 40), kDrawFilled);
        }
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 16; ++x) {
                auto* c = new BenchControl(CRect(10 + 48 * x, 10 + 58 * y, 50 + 48 * x, 50 + 58 * y), strip);
                frame->addView(c);
                controls.push_back(c);
            }
        frame->idle();
    }
    ~Editor() {
        frame->forget();
        strip->forget();
    }
    CBitmap* strip;
    CFrame* frame;
    std::vector<BenchControl*> controls;
};

void BM_FullRedraw(benchmark::State& state) {
    Editor e;
    for (auto _ : state) {
        e.frame->invalid();
        e.frame->idle();
    }
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMicrosecond);

void BM_OneControlChanged(benchmark::State& state) {
    Editor e;
    float v = 0;
    for (auto _ : state) {
        v = v > 0.9f ? 0.f : v + 0.1f;
        e.controls[37]->setValue(v);
        e.frame->idle();
    }
}
BENCHMARK(BM_OneControlChanged)->Unit(benchmark::kMicrosecond);

} // namespace
