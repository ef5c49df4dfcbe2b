// Builds the window's view tree from the window description and binds it to the engine: a root
// container sized by the description's frame, nested containers and the controls, each with its
// parameter and expression. It is also every control's listener: a user's change of a control is
// stored into the control's parameter as a normalized value.
//
// Element and attribute names are matched exactly. A control's "left" and "top" must come before
// its "width" and "height" (they are added to the edges known at that moment); a container's may
// come in any order. Colours are "#RRGGBBAA" (the "#" optional).
#pragma once

#include "controlcenter/Container.h"
#include "controlcenter/XmlEventSink.h"
#include "platform/gui/CControl.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ardent::LogicEngine {
class Core;
}

namespace Ardent::GUI {

class Bitmap;

class Manager : public XML::EventSink, public VSTGUI::CControlListener {
public:
    explicit Manager(LogicEngine::Core* core);
    ~Manager() override;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Reader
    void init(const char* source) override;
    void error(int code, const char* message) override;
    void endOfFile() override;
    void startElement(const char* name, int depth) override;
    void endElement(const char* name, int depth) override;
    void attribute(const char* name, const char* value, const char* element) override;
    void elementComplete(const char* name, int depth) override;

    void valueChanged(VSTGUI::CControl* control) override;

    int getWidth() const;
    int getHeight() const;
    Container* getRoot() const { return root_; }
    // The bitmap of a resource path, loaded once (failures too) and kept for the manager's life.
    Bitmap* loadBitmap(const std::string& path);

    // "#RRGGBBAA"; a position without a hexadecimal digit counts 255, each byte modulo 256.
    static VSTGUI::CColor parseColor(const char* text);

private:
    enum class State { ExpectEditor, InEditor, InFrame, InContainer, InControl };

    void defaults();
    void created(VSTGUI::CView* view, ControlEx* binding);
    void createControl();
    int frameCountOf() const;

    LogicEngine::Core* core_;
    Container* root_;
    std::vector<VSTGUI::CViewContainer*> parents_;
    VSTGUI::CViewContainer* parent_ = nullptr;
    std::map<std::string, Bitmap*> bitmaps_;
    State state_ = State::ExpectEditor;

    // The element being read.
    std::string id_, type_;
    VSTGUI::CRect rect_;
    VSTGUI::CColor backColor_, foreColor_;
    int part_ = 0, value_ = 0;
    LogicEngine::Parameter* parameter_ = nullptr;
    LogicEngine::Expression* expression_ = nullptr;
    Bitmap* background_ = nullptr;
    Bitmap* font_ = nullptr;
    Bitmap* bitmap_ = nullptr;
};

} // namespace Ardent::GUI
