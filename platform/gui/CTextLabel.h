// A text display that shows a text of its own instead of its value.
#pragma once

#include "platform/gui/CParamDisplay.h"

#include <string>

namespace VSTGUI {

class CTextLabel : public CParamDisplay {
public:
    CTextLabel(const CRect& size, const char* text = nullptr, CBitmap* background = nullptr, long style = 0);

    // Marks the label dirty when the text changes.
    virtual void setText(const char* text);
    virtual const char* getText() const { return text_.c_str(); }

    void draw(CDrawContext* context) override;

    CLASS_METHODS(CTextLabel, CParamDisplay)

private:
    std::string text_;
};

} // namespace VSTGUI
