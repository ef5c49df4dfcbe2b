// Cost of the editor window on the shipped description: loading and building it beside a bare
// libxml2 parse of the same bytes plus decoding the images it names (the first should stay within
// twice the second), and a full redraw of the busiest page beside a blit of the whole frame (the
// redraw should stay within a quarter of the 20 ms editor tick); one drag step of a 456 x 131
// envelope (the value change through the editor and the redraw) beside its redraw from the cached
// picture (the step should stay within a tenth of the tick).
#include "base/Resource.h"
#include "base/XmlHelpers.h"
#include "editor/EEnvelope.h"
#include "editor/EFrame.h"
#include "model/ValueList.h"
#include "platform/clock/Clock.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/gui/HeadlessInput.h"
#include "plugin/tests/PluginTestSupport.h"
#include "tools/descriptions/tests/Descriptions.h"

#include <benchmark/benchmark.h>

#include <libxml/parser.h>

namespace {

CRemoteDevice& fullModel() {
    static std::unique_ptr<CRemoteDevice> model = loadModel(kFullModel);
    return *model;
}

void BM_BareParseAndDecode(benchmark::State& state) {
    Ardent::IO::Resource description("XML", "editor.xml");
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(reinterpret_cast<const char*>(description.getData()),
                                      static_cast<int>(description.getSize()), "editor.xml", nullptr,
                                      XML_PARSE_NOBLANKS | XML_PARSE_NONET);
        xmlNodePtr list = Ardent::findXmlChild(xmlDocGetRootElement(doc), "Bitmaps");
        for (xmlNodePtr e = list ? list->children : nullptr; e; e = e->next) {
            xmlChar* name = xmlGetProp(e, reinterpret_cast<const xmlChar*>("Name"));
            if (!name) continue;
            Ardent::IO::Resource png("PNG", reinterpret_cast<const char*>(name));
            VSTGUI::CBitmap image(1, 1);
            benchmark::DoNotOptimize(image.loadPNG(png.getData(), png.getSize()));
            xmlFree(name);
        }
        xmlFreeDoc(doc);
    }
}
BENCHMARK(BM_BareParseAndDecode)->Unit(benchmark::kMillisecond);

void BM_LoadAndBuild(benchmark::State& state) {
    CRemoteDevice& model = fullModel();
    for (auto _ : state) {
        plugtest::TestPlugIn plugin("editor.xml", nullptr);
        plugin.borrowed = &model;
        plugin.views.setModel(&model);
        plugin.call(effEditOpen);
        benchmark::DoNotOptimize(plugin.window->getEditorFrame());
        plugin.call(effEditClose);
        state.PauseTiming();
        plugin.views.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadAndBuild)->Unit(benchmark::kMillisecond);

struct OpenEditor {
    OpenEditor() : plugin("editor.xml", nullptr) {
        plugin.borrowed = &fullModel();
        plugin.views.setModel(&fullModel());
        plugin.call(effEditOpen);
        frame = plugin.window->getEditorFrame();
    }
    // The page whose container holds the most views.
    int busiestPage() {
        int best = 0;
        size_t most = 0;
        CValueList* pages = fullModel().findValueList("Val Editor Page");
        for (int i = 0; pages && i < pages->getCount(); ++i) {
            const std::string name = "Page " + pages->getInstance(0)->textAt(i);
            for (EViewObject* v : plugin.views.allViews()) {
                if (v->getString("Condition") != name) continue;
                size_t n = 0;
                auto count = [&](auto& self, EObject* o) -> void {
                    ++n;
                    for (size_t c = 0; c < o->childCount(); ++c)
                        self(self, o->childAt(c));
                };
                count(count, v);
                if (n > most) most = n, best = i;
            }
        }
        return best;
    }
    plugtest::TestPlugIn plugin;
    EFrame* frame = nullptr;
};

void BM_FullRedrawOfTheBusiestPage(benchmark::State& state) {
    OpenEditor e;
    fullModel().findParameter("OrvixControl/SelectedPage")->setValue(0, e.busiestPage(), true);
    e.frame->idle();
    for (auto _ : state) {
        e.frame->invalid();
        e.frame->idle();
    }
}
BENCHMARK(BM_FullRedrawOfTheBusiestPage)->Unit(benchmark::kMillisecond);

void BM_BlitOfTheFrame(benchmark::State& state) {
    OpenEditor e;
    e.frame->idle();
    VSTGUI::COffscreenContext window(nullptr, 907, 513);
    for (auto _ : state)
        e.frame->getBackBuffer()->copyFrom(&window, VSTGUI::CRect(0, 0, 907, 513));
}
BENCHMARK(BM_BlitOfTheFrame)->Unit(benchmark::kMillisecond);

// A 456 x 131 envelope over the open editor, its decay and sustain bound; the point of its decay
// segment, where a drag takes both.
struct EnvelopeOverTheEditor {
    EnvelopeOverTheEditor() {
        CRemoteDevice& m = fullModel();
        envelope = EEnvelope::createADSTREnvelope(VSTGUI::CRect(0, 0, 456, 131),
                                                  e.frame->getEditorInterface()->getControlListener(), nullptr);
        envelope->setStageParameters(2, m.findParameter("Filter Envelope/Decay"), nullptr, nullptr);
        envelope->setStageParameters(3, nullptr, m.findParameter("Filter Envelope/Sustain"), nullptr);
        e.frame->addView(envelope);
        e.frame->idle();
        const auto& s = envelope->stage(2);
        decay = VSTGUI::CPoint((s.start.x + s.end.x) / 2, 131 + (s.start.y + s.end.y) / 2);
    }
    // The editor's timers stay still: only the bench's own thread draws.
    platform::Clock::VirtualScope clock;
    OpenEditor e;
    EEnvelope* envelope = nullptr;
    VSTGUI::CPoint decay;
};

void BM_EnvelopeDragStep(benchmark::State& state) {
    EnvelopeOverTheEditor t;
    VSTGUI::HeadlessInput input(*t.e.frame);
    input.mouseDown(t.decay);
    int step = 0;
    for (auto _ : state) {
        input.mouseMoved(VSTGUI::CPoint(t.decay.x + (++step % 2 ? 6 : -6), t.decay.y));
        t.e.frame->idle();
    }
    input.mouseUp(t.decay);
}
BENCHMARK(BM_EnvelopeDragStep)->Unit(benchmark::kMicrosecond);

void BM_EnvelopeCachedRedraw(benchmark::State& state) {
    EnvelopeOverTheEditor t;
    for (auto _ : state) {
        t.envelope->invalid();
        t.e.frame->idle();
    }
}
BENCHMARK(BM_EnvelopeCachedRedraw)->Unit(benchmark::kMicrosecond);

} // namespace
