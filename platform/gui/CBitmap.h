// A bitmap: a PNG resource of the module, or an empty image to draw into. Pixels are kept by
// cairo (premultiplied ARGB); getPixel hands them back un-premultiplied.
#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CColor.h"
#include "platform/gui/CRect.h"

#include <cstddef>
#include <string>

struct _cairo_surface;

namespace VSTGUI {

class CDrawContext;
class CFrame;

// Names a PNG resource: a bare file name is looked up as "PNG/<name>", a name holding a "/" as
// the "TYPE/NAME" it gives.
class CResourceDescription {
public:
    CResourceDescription() = default;
    CResourceDescription(const char* name) : name_(name ? name : "") {}
    CResourceDescription(const std::string& name) : name_(name) {}

    const std::string& name() const { return name_; }
    std::string resourcePath() const;

private:
    std::string name_;
};

class CBitmap : public CBaseObject {
public:
    explicit CBitmap(const CResourceDescription& desc);
    // An empty, fully transparent bitmap.
    CBitmap(CCoord width, CCoord height);
    CBitmap(CFrame& frame, CCoord width, CCoord height);
    // Shares the other bitmap's pixels.
    CBitmap(const CBitmap& other);
    CBitmap& operator=(const CBitmap&) = delete;
    ~CBitmap() override;

    // Draws the part of the bitmap that starts at `offset` into `rect`, unscaled.
    virtual void draw(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(0, 0),
                      float alpha = 1.f);
    virtual void drawTransparent(CDrawContext* context, const CRect& rect,
                                 const CPoint& offset = CPoint(0, 0));
    virtual void drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset = CPoint(0, 0),
                                unsigned char alpha = 128);

    CCoord getWidth() const { return width_; }
    CCoord getHeight() const { return height_; }
    bool isLoaded() const { return surface_ != nullptr; }
    const CResourceDescription& getResourceDescription() const { return desc_; }

    // Replaces the pixels by a decoded PNG; false (pixels unchanged) when the data is no PNG.
    bool loadPNG(const void* data, size_t size);
    // Outside the bitmap: transparent black.
    CColor getPixel(int x, int y) const;
    bool writePNG(const std::string& path) const;

    // The cairo image surface (null when not loaded).
    _cairo_surface* getPlatformBitmap() const { return surface_; }

    const char* getClassName() const override { return "CBitmap"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CBitmap") == 0 || CBaseObject::isTypeOf(s);
    }

private:
    void setSurface(_cairo_surface* s);

    CResourceDescription desc_;
    _cairo_surface* surface_ = nullptr;
    CCoord width_ = 0;
    CCoord height_ = 0;
};

} // namespace VSTGUI
