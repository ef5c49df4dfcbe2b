// A colour of four bytes, not premultiplied.
#pragma once

namespace VSTGUI {

// Carries a colour as four plain bytes, with comparison, a constexpr builder and named constants.
// A default-made colour is opaque black because alpha starts at 255, and MakeCColor's defaults
// agree with that. The struct stays an aggregate, which the brace lists in red, green, blue, alpha
// order rely on.
struct CColor {
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;
    unsigned char alpha = 255;

    // All four bytes count even at alpha 0: kTransparentCColor differs from MakeCColor(0, 0, 0,
    // 0), though both are fully transparent.
    bool operator==(const CColor& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    bool operator!=(const CColor& o) const { return !(*this == o); }
};

constexpr CColor MakeCColor(unsigned char r = 0, unsigned char g = 0, unsigned char b = 0,
                            unsigned char a = 255) {
    return CColor{r, g, b, a};
}

inline constexpr CColor kTransparentCColor = {255, 255, 255, 0};
inline constexpr CColor kBlackCColor = {0, 0, 0, 255};
inline constexpr CColor kWhiteCColor = {255, 255, 255, 255};
inline constexpr CColor kGreyCColor = {127, 127, 127, 255};
inline constexpr CColor kRedCColor = {255, 0, 0, 255};
inline constexpr CColor kGreenCColor = {0, 255, 0, 255};
inline constexpr CColor kBlueCColor = {0, 0, 255, 255};
inline constexpr CColor kYellowCColor = {255, 255, 0, 255};
inline constexpr CColor kCyanCColor = {0, 255, 255, 255};
inline constexpr CColor kMagentaCColor = {255, 0, 255, 255};

} // namespace VSTGUI
