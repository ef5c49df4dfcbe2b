// The updater's banner: 500 x 60 pixels across the top of its dialog, 24 bits per pixel. A dark
// blue-to-violet sweep, the outline of a wave and the program's title in the 5 x 7 font, each dot
// drawn three pixels square. Only shapes and the font's own pixels: the same on every machine.
#pragma once

#include "platform/gui/CBitmap.h"

#include <string>

namespace banner {

inline constexpr int kWidth = 500;
inline constexpr int kHeight = 60;

// The banner drawn with the glyphs of `font` (the framework's bitmap font image); null without a
// font. The caller forgets it.
VSTGUI::CBitmap* draw(VSTGUI::CBitmap& font);
// Writes the image as an 8-bit RGB PNG (no alpha).
bool writeRgbPng(VSTGUI::CBitmap& image, const std::string& path);

} // namespace banner
