// Editor descriptions are read from bytes that may hold anything: the reader must stay within
// them, and whatever it reads must build, refresh, export and come down again, with the frame's
// size within what the host's rectangle holds.
#include "editor/tests/EditorTestSupport.h"
#include "plugin/tests/PluginTestSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifdef ORVIX_REPLAY_STRIDE
    // A plug-in object with its managers per input is slow under the sanitizers; the ctest replay
    // keeps to a sample (the seeds come first and are always taken).
    static unsigned calls = 0;
    if (calls++ > 8 && calls % ORVIX_REPLAY_STRIDE != 0) return 0;
#endif
    static edtest::TestControls controls; // a control for most types, so binding and styling run
    static std::unique_ptr<CRemoteDevice> shared = edtest::makeModel();
    // The plug-in object is built once (its view manager's prototypes are most of the cost); what a
    // description changes, the editor window, the views and the bitmaps, is made afresh per input.
    static plugtest::TestPlugIn& plugin = [&]() -> plugtest::TestPlugIn& {
        static plugtest::TestPlugIn made("", nullptr);
        made.borrowed = shared.get();
        made.views.setModel(shared.get());
        delete made.window;
        made.window = nullptr;
        made.setEditor(nullptr);
        return made;
    }();
    struct Fresh {
        plugtest::TestPlugIn& p;
        explicit Fresh(plugtest::TestPlugIn& p) : p(p) { p.window = new CVSTEditor(&p, &p); }
        ~Fresh() {
            delete p.window; // releases the controls it built
            p.window = nullptr;
            p.setEditor(nullptr);
            p.views.clear();
            p.bitmaps.releaseAll();
            p.gestures.clear();
            p.boxes.clear();
        }
    } fresh(plugin);
    plugin.window->readEditorDescription(data, size);
    ERect* rect = nullptr;
    plugin.call(effEditGetRect, &rect);
    if (!rect || rect->right < 1 || rect->bottom < 1) std::abort();
    // Building draws into images of the frame's size: only for descriptions that hold views.
    if (plugin.views.allViews().empty()) return 0;
    plugin.call(effEditOpen);
    plugin.window->updateCurrentPart();
    for (EViewObject* view : plugin.views.allViews()) {
        if (view->getParent() && !view->getParent()->childCount()) std::abort();
        if (auto* control = dynamic_cast<VSTGUI::CControl*>(view->getControl()))
            plugin.window->valueChanged(control);
    }
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    xmlNodePtr root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("Frame"));
    xmlDocSetRootElement(doc, root);
    plugin.views.saveViews(root);
    xmlFreeDoc(doc);
    plugin.call(effEditClose);
    return 0;
}
