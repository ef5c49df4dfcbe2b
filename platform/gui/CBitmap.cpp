/*
 * Holds an image as a reference-counted cairo surface, made blank, decoded from a PNG resource or
 * shared with a copied bitmap. Decoded images pass through a conversion to ARGB32, which pixel
 * reading relies on, and every surface is installed through one setter that keeps the size in
 * step. The drawing methods all end in the context's drawBitmap. Without a surface, pixels read as
 * transparent black and writing a PNG fails.
 */
#include "platform/gui/CBitmap.h"

#include "platform/gui/CDrawContext.h"
#include "platform/win32/Resource.h"

#include <cairo.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VSTGUI {
namespace {

struct ReadCursor {
    const unsigned char* data;
    size_t size;
    size_t pos;
};

cairo_status_t readFromMemory(void* closure, unsigned char* out, unsigned int length) {
    auto* c = static_cast<ReadCursor*>(closure);
    // Compared with what is left rather than by adding to pos, which cannot overflow as pos never
    // passes size. A partial read is an error, since cairo expects all the bytes it asks for.
    if (length > c->size - c->pos) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, c->data + c->pos, length);
    c->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

// Only the address of this key matters to cairo; its content is not used.
const cairo_user_data_key_t kPixelsOwner{};

// Every bitmap is ARGB32, so that pixel access needs one layout only.
cairo_surface_t* toArgb(cairo_surface_t* s) {
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32) return s;
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    if (cairo_image_surface_get_format(s) == CAIRO_FORMAT_RGB24) {
        // Same layout with an unused top byte: made opaque in place and viewed as ARGB32, rather
        // than copied into fresh pixels (the editor's opaque images, on the host's thread).
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; ++y) {
            unsigned char* row = data + static_cast<ptrdiff_t>(y) * stride;
            for (int x = 0; x < w; ++x) {
                uint32_t p;
                std::memcpy(&p, row + 4 * x, 4);
                p |= 0xff000000u;
                std::memcpy(row + 4 * x, &p, 4);
            }
        }
        cairo_surface_t* argb = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w, h, stride);
        // The view keeps the decoded surface, which owns the pixels, until it goes.
        if (cairo_surface_status(argb) == CAIRO_STATUS_SUCCESS &&
            cairo_surface_set_user_data(argb, &kPixelsOwner, s, [](void* owner) {
                cairo_surface_destroy(static_cast<cairo_surface_t*>(owner));
            }) == CAIRO_STATUS_SUCCESS)
            return argb;
        cairo_surface_destroy(argb);
    }
    cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return argb;
}

} // namespace

std::string CResourceDescription::resourcePath() const {
    if (name_.find('/') != std::string::npos) return name_;
    return "PNG/" + name_;
}

CBitmap::CBitmap(const CResourceDescription& desc) : desc_(desc) {
    if (desc_.name().empty()) return;
    win32::ResourceData res = win32::findResource(nullptr, desc_.resourcePath());
    if (res) loadPNG(res.data, res.size);
}

CBitmap::CBitmap(CCoord width, CCoord height) {
    int w = static_cast<int>(width), h = static_cast<int>(height);
    if (w <= 0 || h <= 0) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return;
    }
    setSurface(s);
}

CBitmap::CBitmap(CFrame&, CCoord width, CCoord height) : CBitmap(width, height) {}

CBitmap::CBitmap(const CBitmap& other) : CBaseObject(other), desc_(other.desc_) {
    if (other.surface_) setSurface(cairo_surface_reference(other.surface_));
}

CBitmap::~CBitmap() {
    setSurface(nullptr);
}

void CBitmap::setSurface(cairo_surface_t* s) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = s;
    width_ = s ? cairo_image_surface_get_width(s) : 0;
    height_ = s ? cairo_image_surface_get_height(s) : 0;
}

bool CBitmap::loadPNG(const void* data, size_t size) {
    if (!data || size == 0) return false;
    ReadCursor cursor{static_cast<const unsigned char*>(data), size, 0};
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readFromMemory, &cursor);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    setSurface(toArgb(s));
    return true;
}

CColor CBitmap::getPixel(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return CColor{0, 0, 0, 0};
    cairo_surface_flush(surface_);
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    uint32_t p;
    std::memcpy(&p, row + 4 * x, 4);
    unsigned a = p >> 24;
    if (a == 0) return CColor{0, 0, 0, 0};
    auto un = [a](unsigned c) { return static_cast<unsigned char>(std::min(255u, (c * 255 + a / 2) / a)); };
    return CColor{un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), static_cast<unsigned char>(a)};
}

bool CBitmap::writePNG(const std::string& path) const {
    if (!surface_) return false;
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void CBitmap::draw(CDrawContext* context, const CRect& rect, const CPoint& offset, float alpha) {
    if (context) context->drawBitmap(this, rect, offset, alpha);
}

void CBitmap::drawTransparent(CDrawContext* context, const CRect& rect, const CPoint& offset) {
    draw(context, rect, offset, 1.f);
}

void CBitmap::drawAlphaBlend(CDrawContext* context, const CRect& rect, const CPoint& offset,
                             unsigned char alpha) {
    draw(context, rect, offset, alpha / 255.f);
}

} // namespace VSTGUI
