// The editor's images, drawn on the view layer's offscreen context: the frame background, tiled
// panels and fields, knob and slider strips, button pairs, the level meter and its handle, the
// display handles and step marks, and the bitmap fonts (6 x 864: 96 cells of 9 rows from the
// dot-matrix table; the first row of a cell is the empty marker row).
#pragma once

#include <string>
#include <vector>

namespace editorimages {

// The file names, in the order they are written.
std::vector<std::string> imageNames();

// Writes every image into the folder (which must exist); false with the reason when one cannot
// be written.
bool writeImages(const std::string& folder, std::string& error);

} // namespace editorimages
