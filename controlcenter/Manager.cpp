/*
 * Turns parser events into a tree of views. startElement picks a state, attribute collects values
 * in the members that describe the element being read, and elementComplete builds the container or
 * control from them, adds it to parent_ and has created() reset them. The frame must complete
 * first: it sets parent_, and no view is built while that is null. Afterwards valueChanged carries
 * a control's value back into its parameter.
 */
#include "controlcenter/Manager.h"

#include "base/Strings.h"
#include "base/System.h"
#include "controlcenter/Bitmap.h"
#include "controlcenter/Buttons.h"
#include "controlcenter/Core.h"
#include "controlcenter/Displays.h"
#include "controlcenter/Expression.h"
#include "controlcenter/Menu.h"
#include "controlcenter/Parameter.h"

#include <cstring>

namespace Ardent::GUI {

using VSTGUI::CColor;
using VSTGUI::CRect;

namespace {

bool is(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Works digit by digit, so short or malformed text still gives a colour. "#FF80" gives red 255 and
// green 128; blue and alpha have no digits, so each is (255 * 16 + 255) % 256 = 239, not 255.
CColor Manager::parseColor(const char* text) {
    if (!text) text = "";
    if (*text == '#') ++text;
    int digits[8];
    bool ended = false;
    for (int i = 0; i < 8; ++i) {
        // Once the terminator is met, text is not indexed any further. A bad character before it
        // costs just its own position.
        if (!ended && text[i] == 0) ended = true;
        const int d = ended ? -1 : hexDigit(text[i]);
        digits[i] = d < 0 ? 255 : d;
    }
    auto byte = [&](int i) {
        return static_cast<unsigned char>((digits[2 * i] * 16 + digits[2 * i + 1]) % 256);
    };
    return CColor{byte(0), byte(1), byte(2), byte(3)};
}

// The root starts at 50 by 50, the size getWidth and getHeight report until a frame sets another.
Manager::Manager(LogicEngine::Core* core)
    : core_(core), root_(new Container(CRect(0, 0, 50, 50), nullptr, nullptr)) {
    parents_.reserve(20);
    defaults();
}

// Drops the manager's own references: first the tree, then the bitmaps its views were created
// with.
Manager::~Manager() {
    parents_.clear();
    root_->forget();
    for (auto& [path, b] : bitmaps_)
        b->forget();
}

int Manager::getWidth() const {
    return static_cast<int>(root_->getViewSize().width());
}

int Manager::getHeight() const {
    return static_cast<int>(root_->getViewSize().height());
}

// The map's pointer holds the reference that the destructor gives back, so callers must not
// forget() the result on the manager's behalf.
Bitmap* Manager::loadBitmap(const std::string& path) {
    auto it = bitmaps_.find(path);
    if (it != bitmaps_.end()) return it->second;
    auto* b = new Bitmap(path);
    bitmaps_[path] = b;
    return b;
}

// Clears what attribute() collects, so that an element doesn't inherit the values of the one
// before it. The background becomes transparent white and the foreground opaque white.
void Manager::defaults() {
    id_.clear();
    type_.clear();
    part_ = 0;
    value_ = 0;
    rect_ = CRect(0, 0, 10, 10);
    backColor_ = CColor{255, 255, 255, 0};
    foreColor_ = CColor{255, 255, 255, 255};
    parameter_ = nullptr;
    expression_ = nullptr;
    background_ = nullptr;
    font_ = nullptr;
    bitmap_ = nullptr;
}

void Manager::init(const char* source) {
    traceMessage("XML Init: '%s'\n", source);
    state_ = State::ExpectEditor;
}

// Tracing is all that happens: views built before the error stay in the tree.
void Manager::error(int code, const char* message) {
    traceMessage("XML Parser Error #%d: '%s'\n", code, message);
}

void Manager::endOfFile() {
    traceMessage("XML EOF reached\n");
}

void Manager::startElement(const char* name, int depth) {
    switch (state_) {
    case State::ExpectEditor:
        if (depth == 1 && is(name, "editor")) state_ = State::InEditor;
        return;
    case State::InEditor:
        if (depth == 2 && is(name, "frame")) {
            state_ = State::InFrame;
            id_.clear();
            // A frame that leaves out its width or height keeps that dimension of the root.
            rect_ = root_->getViewSize();
        }
        return;
    case State::InFrame:
        // Drops the frame's own id and rectangle before its first child. Inside containers this
        // isn't repeated, because created() has already reset the values after the previous view.
        defaults();
        [[fallthrough]];
    case State::InContainer:
        // A control normally replaces this with its "type" attribute; one without it reaches
        // createControl as "container" and is traced as unknown.
        type_ = "container";
        id_.clear();
        if (is(name, "control")) {
            state_ = State::InControl;
        } else if (is(name, "container")) {
            state_ = State::InContainer;
            // Containers start opaque black, unlike the transparent white that defaults() gives to
            // controls.
            backColor_ = CColor{0, 0, 0, 255};
            rect_ = CRect(0, 0, 10, 10);
            expression_ = nullptr;
            background_ = nullptr;
        }
        return;
    case State::InControl:
        return;
    }
}

void Manager::endElement(const char*, int) {
    switch (state_) {
    case State::InEditor:
        state_ = State::ExpectEditor;
        break;
    case State::InFrame:
        state_ = State::InEditor;
        break;
    case State::InContainer:
        if (parents_.empty()) {
            state_ = State::InFrame;
        } else {
            // elementComplete pushed the enclosing view when it made this container. With A in the
            // root and B in A, closing B makes A the parent again and closing A makes it the root.
            parent_ = parents_.back();
            parents_.pop_back();
        }
        break;
    case State::InControl:
        state_ = State::InContainer;
        break;
    default:
        break;
    }
}

// The order of the tests decides who may use a name: id, width and height serve frames, containers
// and controls, the names down to "expression" containers and controls, and the rest controls
// alone. The value must not be null, since strings are built from it.
void Manager::attribute(const char* name, const char* value, const char*) {
    if (state_ != State::InFrame && state_ != State::InContainer && state_ != State::InControl) return;
    const bool control = state_ == State::InControl, container = state_ == State::InContainer;
    if (is(name, "id")) {
        id_ = std::string(value).substr(0, 99);
    } else if (is(name, "width")) {
        // The right edge is taken from the left edge known now. For a control, left 20 then width
        // 30 spans 20 to 50; in the opposite order the edges are 20 and 30, a width of 10.
        rect_.right = rect_.left + parseInteger(value);
    } else if (is(name, "height")) {
        rect_.bottom = rect_.top + parseInteger(value);
    } else if (state_ == State::InFrame) {
        return;
    } else if (is(name, "left")) {
        // A container is moved as a whole and keeps its size, which is why its attributes may come
        // in any order; a control just has its left edge replaced.
        if (container)
            rect_.moveTo(parseInteger(value), rect_.top);
        else
            rect_.left = parseInteger(value);
    } else if (is(name, "top")) {
        if (container)
            rect_.moveTo(rect_.left, parseInteger(value));
        else
            rect_.top = parseInteger(value);
    } else if (is(name, "backcolor")) {
        backColor_ = parseColor(value);
    } else if (is(name, "background")) {
        background_ = loadBitmap(value);
    } else if (is(name, "expression")) {
        // A name that isn't found leaves null, and the view is then built without an expression.
        expression_ = core_ ? core_->findExpression(value) : nullptr;
        if (!expression_) traceMessage("expression '%s' not found!\n", value);
    } else if (!control) {
        return;
    } else if (is(name, "type")) {
        type_ = std::string(value).substr(0, 99);
    } else if (is(name, "forecolor")) {
        foreColor_ = parseColor(value);
    } else if (is(name, "bitmap")) {
        bitmap_ = loadBitmap(value);
    } else if (is(name, "font")) {
        font_ = loadBitmap(value);
    } else if (is(name, "parameter")) {
        parameter_ = core_ ? core_->findParameter(value) : nullptr;
        if (!parameter_) traceMessage("parameter '%s' not found!\n", value);
    } else if (is(name, "value")) {
        value_ = parseInteger(value);
    } else if (is(name, "part")) {
        part_ = parseInteger(value);
    }
}

void Manager::elementComplete(const char*, int) {
    switch (state_) {
    case State::InFrame:
        root_->setViewSize(rect_, false);
        root_->setMouseableArea(rect_);
        root_->bindView();
        // From here on containers and controls have a view to go into.
        parent_ = root_;
        return;
    case State::InContainer: {
        if (type_ != "container" || !parent_) return;
        auto* c = new Container(rect_, nullptr, background_);
        c->setBackgroundColor(backColor_);
        parent_->addView(c);
        // The old parent must be saved before parent_ changes, or endElement could not return to
        // it.
        parents_.push_back(parent_);
        parent_ = c;
        // A Container is both the view and its binding, hence the same pointer twice.
        created(c, c);
        return;
    }
    case State::InControl:
        createControl();
        return;
    default:
        return;
    }
}

int Manager::frameCountOf() const {
    if (!parameter_) return 1;
    // Widened before adding 1, so a maximum of 2147483647 doesn't overflow. A maximum of 127 gives
    // 128 frames.
    const int64_t n = static_cast<int64_t>(parameter_->getMax()) + 1;
    // Fewer than one frame is one; a strip cannot hold more frames than pixel rows.
    if (n < 1) return 1;
    return n > 65536 ? 65536 : static_cast<int>(n);
}

void Manager::createControl() {
    if (!parent_) return;
    const int frames = frameCountOf();
    // Whole pixels per frame: a strip 1000 high with 128 frames gives 7, and the remaining rows
    // are left over. frameCountOf returns at least 1, so the division is defined.
    const VSTGUI::CCoord frameHeight =
        bitmap_ ? static_cast<VSTGUI::CCoord>(static_cast<int>(bitmap_->getHeight()) / frames) : 0;
    VSTGUI::CView* view = nullptr;
    ControlEx* binding = nullptr;
    // Each control class derives from both a view and ControlEx. The conversions have to happen
    // here, where the concrete type is still known, because the two base pointers may differ in
    // address.
    auto make = [&](auto* object) {
        view = object;
        binding = object;
    };
    if (type_ == "button")
        make(new Button(rect_, this, 0, bitmap_, parameter_));
    else if (type_ == "radio")
        make(new RadioButton(rect_, this, 0, value_, bitmap_, parameter_));
    else if (type_ == "animation")
        make(new Animation(rect_, this, 0, bitmap_, frames, frameHeight, parameter_));
    else if (type_ == "animbutton")
        make(new AnimButton(rect_, this, 0, background_, bitmap_, frames, frameHeight, expression_,
                            parameter_));
    else if (type_ == "knob")
        make(new Knob(rect_, this, 0, bitmap_, parameter_));
    else if (type_ == "menu")
        make(new Menu(rect_, this, 0, background_, bitmap_, parameter_));
    else if (type_ == "patchbrowser")
        make(new PatchBrowser(rect_, this, 0, bitmap_, parameter_));
    else if (type_ == "progressbar")
        make(new ProgressBar(rect_, this, 0, bitmap_, background_, foreColor_, backColor_, parameter_));
    else if (type_ == "textlabel")
        make(new TextLabel(rect_, this, 0, bitmap_, value_, parameter_));
    if (!view) {
        traceMessage("Unknown control type '%s'\n", type_.c_str());
        return;
    }
    parent_->addView(view);
    created(view, binding);
}

// Final step for containers and controls alike. The expression has to be handed over before
// defaults() clears expression_.
void Manager::created(VSTGUI::CView*, ControlEx* binding) {
    binding->bindView();
    if (expression_) binding->setExpression(expression_);
    defaults();
}

void Manager::valueChanged(VSTGUI::CControl* control) {
    // The listener gets the view side of the control, so the cast crosses over to its ControlEx
    // side. Controls without that side or without a parameter are ignored.
    auto* binding = dynamic_cast<ControlEx*>(control);
    if (!binding || !binding->getParameter()) return;
    const float range = control->getMax() - control->getMin();
    // A control whose minimum equals its maximum stores 0 instead of dividing by zero.
    binding->getParameter()->setNormalized(binding->getIndex(),
                                           range == 0.f ? 0.f : control->getValue() * (1.f / range), 0);
}

} // namespace Ardent::GUI
