// Reads arbitrary bytes as a window description over the shipped engine and draws the result in a
// small headless frame.
#include "base/Resource.h"
#include "controlcenter/Core.h"
#include "controlcenter/Manager.h"
#include "controlcenter/XmlParser.h"
#include "platform/gui/CFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ardent::LogicEngine::Core* core = [] {
        auto* c = new Ardent::LogicEngine::Core;
        c->init(65536);
        c->load(Ardent::IO::Resource("XML/Engine.xml"));
        return c;
    }();
    Ardent::GUI::Manager manager(core);
    Ardent::XML::Parser parser(&manager);
    parser.parseMemory(reinterpret_cast<const char*>(data), size);
    auto* frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 160, 120));
    frame->addView(manager.getRoot());
    manager.getRoot()->remember();
    frame->idle();
    frame->forget();
    return 0;
}
