// An image of the window: a PNG resource of the program decoded once. A resource that is missing or
// no PNG gives a bitmap that is not loaded; it has no pixels and draws nothing.
#pragma once

#include "platform/gui/CBitmap.h"

#include <string>

namespace Ardent::IO {
class Resource;
}

namespace Ardent::GUI {

class Bitmap : public VSTGUI::CBitmap {
public:
    // "PNG/<file name>"; the name is matched without regard to case.
    explicit Bitmap(const std::string& resourcePath);

    virtual bool loadFromResource(const IO::Resource& resource);
    bool isLoaded() const { return loaded_; }

private:
    bool loaded_ = false;
};

} // namespace Ardent::GUI
