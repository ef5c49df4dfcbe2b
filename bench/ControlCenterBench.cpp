// The device manager's window under its 50 ms timer: a full redraw of the ROM burning page (its
// 60-odd controls, 30 of them film strips, and the patch browser's 128 texts in the bitmap font)
// must fit in a tenth of the tick, 5 ms. Beside it, the copy of the whole frame to the screen image.
#include "controlcenter/Stringlist.h"
#include "platform/gui/COffscreenContext.h"
#include "tools/controlcenter/Pages.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <string>

namespace {

// The ROM page with every bank's patch names filled in.
class RomPage {
public:
    RomPage() : clock_() {
        app_.boot(true);
        app_.getWindow()->open();
        ccpages::pump();
        for (const ccpages::Page& page : ccpages::pages())
            if (page.name == "burn-flash") ccpages::show(app_, page);
        // The patch browser reads list texts 0..127: give it a bank of names.
        names_.setSizes(127, 127);
        for (int i = 0; i < 128; ++i) {
            texts_.push_back("A" + std::to_string(100 + i).substr(1) + " Patch " + std::to_string(i));
            names_.addEntry(texts_.back().c_str(), i, i);
        }
        app_.parameter("OrvixNX/ROMTargetPatchSelect")->setup(0, 127, 0, 0, &names_, 1);
        frame()->idle();
    }
    ~RomPage() {
        app_.getWindow()->close();
        app_.shutdown();
    }
    VSTGUI::CFrame* frame() { return app_.getWindow()->getFrame(); }

private:
    platform::Clock::VirtualScope clock_;
    Ardent::StartupApplication app_;
    Ardent::LogicEngine::Stringlist names_;
    std::deque<std::string> texts_;
};

void BM_RomPageFullRedraw(benchmark::State& state) {
    RomPage page;
    for (auto _ : state) {
        page.frame()->invalid();
        page.frame()->idle();
    }
}
BENCHMARK(BM_RomPageFullRedraw)->Unit(benchmark::kMicrosecond);

void BM_FrameBlit(benchmark::State& state) {
    RomPage page;
    VSTGUI::COffscreenContext screen(nullptr, 686, 462);
    for (auto _ : state)
        page.frame()->getBackBuffer()->copyFrom(&screen, VSTGUI::CRect(0, 0, 686, 462));
}
BENCHMARK(BM_FrameBlit)->Unit(benchmark::kMicrosecond);

} // namespace
