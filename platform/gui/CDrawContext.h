// Drawing on cairo. Coordinates are those of the view being drawn; the context adds its offset
// (the origin of the current container) before drawing. Shapes are drawn on whole pixels: a
// filled rectangle covers left..right-1, a stroked one the ring just inside it, and a line of
// odd width covers the pixels from its start to its end point, both included.
#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/CColor.h"
#include "platform/gui/CFontDesc.h"
#include "platform/gui/CRect.h"

struct _cairo;
struct _cairo_surface;

namespace VSTGUI {

class CBitmap;

enum CDrawStyle { kDrawStroked = 0, kDrawFilled, kDrawFilledAndStroked };
enum CLineStyle { kLineSolid = 0, kLineOnOffDash };
enum CDrawMode { kAliasing = 0, kAntiAliasing };
enum CHoriTxtAlign { kLeftText = 0, kCenterText, kRightText };

class CDrawContext : public CBaseObject {
public:
    ~CDrawContext() override;
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    // Lines
    void moveTo(const CPoint& p) { penLoc_ = p; }
    void lineTo(const CPoint& p);
    const CPoint& getPenLocation() const { return penLoc_; }
    // `nbLines` lines, each given by two points.
    void drawLines(const CPoint* points, long nbLines);
    void setLineWidth(CCoord width) { lineWidth_ = width; }
    CCoord getLineWidth() const { return lineWidth_; }
    void setLineStyle(CLineStyle style) { lineStyle_ = style; }
    CLineStyle getLineStyle() const { return lineStyle_; }
    void setDrawMode(CDrawMode mode) { drawMode_ = mode; }
    CDrawMode getDrawMode() const { return drawMode_; }

    // Shapes
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);
    void drawPolygon(const CPoint* points, long nbPoints, CDrawStyle style = kDrawStroked);
    void drawEllipse(const CRect& rect, CDrawStyle style = kDrawStroked);
    // Arc of the ellipse in `rect`, angles in degrees from 3 o'clock, clockwise on the screen. A
    // filled arc is the pie slice.
    void drawArc(const CRect& rect, float startAngle, float endAngle, CDrawStyle style = kDrawStroked);
    void drawPoint(const CPoint& p, const CColor& color);

    // Colours
    void setFillColor(const CColor& c) { fillColor_ = c; }
    const CColor& getFillColor() const { return fillColor_; }
    void setFrameColor(const CColor& c) { frameColor_ = c; }
    const CColor& getFrameColor() const { return frameColor_; }
    void setFontColor(const CColor& c) { fontColor_ = c; }
    const CColor& getFontColor() const { return fontColor_; }
    // Multiplies every colour and bitmap alpha.
    void setGlobalAlpha(float a) { globalAlpha_ = a; }
    float getGlobalAlpha() const { return globalAlpha_; }

    // Text. Size 0 and style -1 take the font's own.
    void setFont(CFontRef font, CCoord size = 0, long style = -1);
    CFontRef getFont() const { return font_; }
    CCoord getFontSize() const { return fontSize_; }
    long getFontStyle() const { return fontStyle_; }
    // Texts are UTF-8 or, byte by byte where they are not, Windows-1252 (TextEncoding.h); they are
    // laid out by Pango in the pinned family (CFontDesc.h), glyphs it lacks taken from other fonts.
    CCoord getStringWidth(const char* text);
    // The height of the text's line (ascent and descent of its fonts).
    CCoord getStringHeight(const char* text);
    // Draws one line centred vertically in `rect`, clipped to it.
    void drawString(const char* text, const CRect& rect, CHoriTxtAlign align = kCenterText,
                    bool antialias = true);

    // Bitmaps: the part of `bitmap` starting at `offset`, unscaled, into `dest`.
    void drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset = CPoint(0, 0),
                    float alpha = 1.f);
    // The part `source` of the bitmap repeated from the top-left corner of `dest` (whole pixels)
    // over it, each copy cut at the right and bottom edges: one paint instead of one per copy.
    void drawBitmapTiled(CBitmap* bitmap, const CRect& dest, const CRect& source, float alpha = 1.f);

    // Clipping, in the context's current coordinates.
    void setClipRect(const CRect& clip);
    CRect& getClipRect(CRect& clip) const;
    CRect getClipRect() const;
    void resetClipRect();

    // Origin of the current coordinates on the target.
    void setOffset(const CPoint& offset) { offset_ = offset; }
    const CPoint& getOffset() const { return offset_; }

    // Clears the whole target to `color` (clip and offset ignored).
    void clear(const CColor& color);

    const char* getClassName() const override { return "CDrawContext"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CDrawContext") == 0 || CBaseObject::isTypeOf(s);
    }

protected:
    // Draws into `target`, which must outlive the context.
    explicit CDrawContext(CBitmap* target);
    CBitmap* target() const { return target_; }

private:
    void applyClip();
    void setSource(const CColor& c);
    void strokeSetup();
    bool hasTarget() const { return cr_ != nullptr; }

    CBitmap* target_;
    _cairo* cr_ = nullptr;
    CPoint penLoc_;
    CPoint offset_;
    CRect clip_; // in target coordinates
    CColor fillColor_ = kWhiteCColor;
    CColor frameColor_ = kBlackCColor;
    CColor fontColor_ = kWhiteCColor;
    CCoord lineWidth_ = 1;
    CLineStyle lineStyle_ = kLineSolid;
    CDrawMode drawMode_ = kAliasing;
    float globalAlpha_ = 1.f;
    CFontRef font_ = nullptr;
    CCoord fontSize_ = 12;
    long fontStyle_ = 0;
};

} // namespace VSTGUI
