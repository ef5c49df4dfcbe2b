/*
 * Draws the window's animations, knobs, progress bars, text labels and patch list from engine
 * values. Each draw first calls refresh, so that value, mouse state and opacity are current, then
 * paints only if the expression shows the view. The dirty mark is cleared in either case, or a
 * hidden view would stay marked for redrawing.
 */
#include "controlcenter/Displays.h"

#include "controlcenter/Parameter.h"

#include <cmath>
#include <cstring>

namespace Ardent::GUI {

using VSTGUI::CBitmap;
using VSTGUI::CDrawContext;
using VSTGUI::CRect;

Animation::Animation(const CRect& size, VSTGUI::CControlListener* listener, long tag, CBitmap* bitmap,
                     int frameCount, VSTGUI::CCoord frameHeight, LogicEngine::Parameter* parameter)
    : VSTGUI::CMovieBitmap(size, listener, tag, frameCount, frameHeight, bitmap), ControlEx(parameter) {}

void Animation::draw(CDrawContext* context) {
    refresh();
    if (isEnabledByExpression()) VSTGUI::CMovieBitmap::draw(context);
    clearDirty();
}

Knob::Knob(const CRect& size, VSTGUI::CControlListener* listener, long tag, CBitmap* bitmap,
           LogicEngine::Parameter* parameter)
    : VSTGUI::CAnimKnob(size, listener, tag, bitmap), ControlEx(parameter) {}

void Knob::draw(CDrawContext* context) {
    refresh();
    if (isEnabledByExpression()) VSTGUI::CAnimKnob::draw(context);
    clearDirty();
}

ProgressBar::ProgressBar(const CRect& size, VSTGUI::CControlListener* listener, long tag, CBitmap* bar,
                         CBitmap* background, const VSTGUI::CColor& foreground,
                         const VSTGUI::CColor& backColor, LogicEngine::Parameter* parameter)
    : VSTGUI::CControl(size, listener, tag, background), ControlEx(parameter), bar_(bar),
      foreground_(foreground), backColor_(backColor) {
    // Holds a reference for as long as the bar exists; the destructor's forget gives it back, so
    // the two must stay paired.
    if (bar_) bar_->remember();
}

ProgressBar::~ProgressBar() {
    if (bar_) bar_->forget();
}

int ProgressBar::fillWidth() const {
    if (!parameter_) return 0;
    // Rounds down to whole pixels: at a width of 200 and a normalized value of 0.333, 66.6 becomes
    // 66. Instance 0 is read whatever the index of the view.
    return static_cast<int>(std::trunc(parameter_->getNormalized(0) * static_cast<float>(size.width())));
}

void ProgressBar::draw(CDrawContext* context) {
    refresh();
    if (isEnabledByExpression()) {
        const int fill = fillWidth();
        if (CBitmap* b = getBackground()) {
            b->drawTransparent(context, size);
        } else {
            context->setFillColor(backColor_);
            context->drawRect(size, VSTGUI::kDrawFilled);
        }
        // Painted after the background and over it, from the left edge as far as the fill width.
        const CRect filled(size.left, size.top, size.left + fill, size.bottom);
        if (bar_) {
            bar_->drawTransparent(context, filled);
        } else {
            context->setFillColor(foreground_);
            context->drawRect(filled, VSTGUI::kDrawFilled);
        }
    }
    clearDirty();
}

TextLabel::TextLabel(const CRect& size, VSTGUI::CControlListener* listener, long tag, CBitmap* font,
                     int alignment, LogicEngine::Parameter* parameter)
    : VSTGUI::CTextLabel(size), ControlEx(parameter),
      font_(font ? std::make_unique<BitmapFont>(font) : nullptr), alignment_(alignment) {
    // The base constructor takes only the size, so listener and tag are set afterwards.
    setListener(listener);
    setTag(tag);
    // Makes refresh keep the mouse off even while parameter and expression are both enabled.
    mouseAllowed_ = false;
}

void TextLabel::setText(const char* text) {
    const size_t n = text ? std::strlen(text) : 0;
    // The first text fixes the capacity for good: after "Piano" a later "Strings" is cut to
    // "Strin". A null or empty first text leaves every later one empty.
    if (!sized_) {
        capacity_ = n;
        sized_ = true;
    }
    text_.assign(text ? text : "", std::min(n, capacity_));
    setDirty();
}

void TextLabel::draw(CDrawContext* context) {
    refresh();
    if (isEnabledByExpression()) {
        // With a bitmap font the text comes straight from the parameter, not from the one given to
        // setText.
        if (font_) {
            const char* text = parameter_ ? parameter_->getValueText(index_) : nullptr;
            font_->drawText(context, size, text, alignment_, BitmapFont::kTop, opacity());
        } else {
            VSTGUI::CTextLabel::draw(context);
        }
    }
    clearDirty();
}

PatchBrowser::PatchBrowser(const CRect& size, VSTGUI::CControlListener* listener, long tag, CBitmap* font,
                           LogicEngine::Parameter* parameter)
    : VSTGUI::CControl(size, listener, tag), ControlEx(parameter),
      font_(font ? std::make_unique<BitmapFont>(font) : nullptr) {}

CRect PatchBrowser::cell(int n) const {
    // Cells run down a column of 16, then on to the next: cell 35 is column 2, row 3, so it starts
    // 160 to the right and 33 down.
    const int column = n / 16, row = n % 16;
    const VSTGUI::CCoord x = size.left + 80 * column, y = size.top + 11 * row;
    return CRect(x, y, x + 60, y + 8);
}

void PatchBrowser::draw(CDrawContext* context) {
    refresh();
    // Without a font or a parameter there is nothing to list, and the area is left unpainted.
    if (isEnabledByExpression() && font_ && parameter_) {
        for (int n = 0; n < kCells; ++n)
            font_->drawText(context, cell(n), parameter_->getListText(n), 0, BitmapFont::kTop, opacity());
    }
    clearDirty();
}

} // namespace Ardent::GUI
