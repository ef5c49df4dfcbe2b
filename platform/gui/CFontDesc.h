// A font by family name, size (pixels) and style bits. Every family name draws in the one pinned
// family (pinnedFontFamily), so that a window looks the same whatever fonts the machine has.
#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CPoint.h"

#include <string>

namespace VSTGUI {

enum CTxtFace { kNormalFace = 0, kBoldFace = 1 << 0, kItalicFace = 1 << 1, kUnderlineFace = 1 << 2 };

class CFontDesc : public CBaseObject {
public:
    CFontDesc(const char* name = "Arial", CCoord size = 12, long style = kNormalFace)
        : name_(name ? name : ""), size_(size), style_(style) {}

    const char* getName() const { return name_.c_str(); }
    CCoord getSize() const { return size_; }
    long getStyle() const { return style_; }
    void setName(const char* name) { name_ = name ? name : ""; }
    void setSize(CCoord size) { size_ = size; }
    void setStyle(long style) { style_ = style; }

    const char* getClassName() const override { return "CFontDesc"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CFontDesc") == 0 || CBaseObject::isTypeOf(s);
    }
    CBaseObject* newCopy() const override { return new CFontDesc(*this); }

private:
    std::string name_;
    CCoord size_;
    long style_;
};

using CFontRef = CFontDesc*;

// The family a face name draws in: DejaVu Sans (fonts-dejavu-core) for all of them. The Windows
// names the toolkit and the descriptions use ("Arial", "Symbol", ...) would otherwise resolve to
// whichever look-alike fontconfig finds on the machine.
const char* pinnedFontFamily(const char* name);

// The standard fonts. They live as long as the process; remember/forget on them is harmless.
extern const CFontRef kSystemFont;
extern const CFontRef kNormalFontVeryBig;
extern const CFontRef kNormalFontBig;
extern const CFontRef kNormalFont;
extern const CFontRef kNormalFontSmall;
extern const CFontRef kNormalFontSmaller;
extern const CFontRef kNormalFontVerySmall;
extern const CFontRef kSymbolFont;

} // namespace VSTGUI
