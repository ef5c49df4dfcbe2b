// The window's controls that show a parameter without buttons: film-strip animations and knobs,
// the progress bar, text labels and the patch browser. Text is drawn with a bitmap font, at half
// opacity while the parameter instance is disabled. Only the knob takes the mouse.
#pragma once

#include "controlcenter/BitmapFont.h"
#include "controlcenter/ControlEx.h"
#include "platform/gui/CKnob.h"
#include "platform/gui/CMovieBitmap.h"
#include "platform/gui/CTextLabel.h"

#include <memory>
#include <string>

namespace Ardent::GUI {

// One frame per parameter value, `frameHeight` high.
class Animation : public VSTGUI::CMovieBitmap, public ControlEx {
public:
    Animation(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
              VSTGUI::CBitmap* bitmap, int frameCount, VSTGUI::CCoord frameHeight,
              LogicEngine::Parameter* parameter);
    void draw(VSTGUI::CDrawContext* context) override;
    CLASS_METHODS_NOCOPY(Animation, CMovieBitmap)
};

class Knob : public VSTGUI::CAnimKnob, public ControlEx {
public:
    Knob(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, VSTGUI::CBitmap* bitmap,
         LogicEngine::Parameter* parameter);
    void draw(VSTGUI::CDrawContext* context) override;
    CLASS_METHODS_NOCOPY(Knob, CAnimKnob)
};

// Fills from the left edge by the parameter's normalized value: the bar bitmap (or the foreground
// colour) over the background bitmap (or the background colour).
class ProgressBar : public VSTGUI::CControl, public ControlEx {
public:
    ProgressBar(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, VSTGUI::CBitmap* bar,
                VSTGUI::CBitmap* background, const VSTGUI::CColor& foreground,
                const VSTGUI::CColor& backColor, LogicEngine::Parameter* parameter);
    ~ProgressBar() override;
    void draw(VSTGUI::CDrawContext* context) override;
    // The filled width.
    int fillWidth() const;
    CLASS_METHODS_NOCOPY(ProgressBar, CControl)

private:
    VSTGUI::CBitmap* bar_;
    VSTGUI::CColor foreground_;
    VSTGUI::CColor backColor_;
};

// The parameter's value text, top-aligned with the label's alignment (0 left, 1 centre, 2 right).
class TextLabel : public VSTGUI::CTextLabel, public ControlEx {
public:
    TextLabel(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, VSTGUI::CBitmap* font,
              int alignment, LogicEngine::Parameter* parameter);
    void draw(VSTGUI::CDrawContext* context) override;
    // The first text fixes the room; later ones are cut to it.
    void setText(const char* text) override;
    const char* getText() const override { return text_.c_str(); }
    BitmapFont* getBitmapFont() const { return font_.get(); }
    CLASS_METHODS_NOCOPY(TextLabel, CTextLabel)

private:
    std::unique_ptr<BitmapFont> font_;
    int alignment_;
    std::string text_;
    size_t capacity_ = 0;
    bool sized_ = false;
};

// The list texts 0..127 of its parameter in 8 columns of 16 cells, 80 x 11 pixels apart.
class PatchBrowser : public VSTGUI::CControl, public ControlEx {
public:
    static constexpr int kCells = 128;
    PatchBrowser(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
                 VSTGUI::CBitmap* font, LogicEngine::Parameter* parameter);
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CRect cell(int n) const;
    CLASS_METHODS_NOCOPY(PatchBrowser, CControl)

private:
    std::unique_ptr<BitmapFont> font_;
};

} // namespace Ardent::GUI
