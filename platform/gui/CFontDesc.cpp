#include "platform/gui/CFontDesc.h"

namespace VSTGUI {
namespace {

// Never released: the extra reference keeps a stray forget() from deleting a standard font.
CFontRef standardFont(const char* name, CCoord size) {
    auto* f = new CFontDesc(name, size, kNormalFace);
    f->remember();
    return f;
}

} // namespace

const char* pinnedFontFamily(const char*) {
    return "DejaVu Sans";
}

const CFontRef kSystemFont = standardFont("Arial", 12);
const CFontRef kNormalFontVeryBig = standardFont("Arial", 18);
const CFontRef kNormalFontBig = standardFont("Arial", 14);
const CFontRef kNormalFont = standardFont("Arial", 12);
const CFontRef kNormalFontSmall = standardFont("Arial", 11);
const CFontRef kNormalFontSmaller = standardFont("Arial", 10);
const CFontRef kNormalFontVerySmall = standardFont("Arial", 9);
const CFontRef kSymbolFont = standardFont("Symbol", 12);

} // namespace VSTGUI
