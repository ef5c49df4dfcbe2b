/*
 * Decodes a PNG resource into the bitmap during construction and records whether both the lookup
 * and the decoding succeeded.
 */
#include "controlcenter/Bitmap.h"

#include "base/Resource.h"

namespace Ardent::GUI {

Bitmap::Bitmap(const std::string& resourcePath) : VSTGUI::CBitmap(0, 0) {
    loaded_ = loadFromResource(IO::Resource(resourcePath));
}

bool Bitmap::loadFromResource(const IO::Resource& resource) {
    if (!resource.isLoaded()) return false;
    return loadPNG(resource.getData(), resource.getSize());
}

} // namespace Ardent::GUI
