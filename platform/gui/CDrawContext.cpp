/*
 * Turns drawing calls in view coordinates into cairo operations on a bitmap's surface, and lays
 * out text through Pango. Setters only store state; each drawing call adds offset_, hands the
 * colours, line settings and global alpha it needs to cairo, and builds a fresh path. The clip is
 * the exception: it is kept in target coordinates and applied to cairo as soon as it changes.
 * Without a target surface cr_ stays null, and drawing calls do nothing while state such as the
 * pen, font and clip is still tracked. Measuring and drawing text share TextLine, which takes its
 * Pango context from a per-thread TextEngine.
 */
#include "platform/gui/CDrawContext.h"

#include "platform/gui/CBitmap.h"

#include "platform/gui/TextEncoding.h"

#include <cairo.h>
#include <cmath>
#include <pango/pangocairo.h>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by this macro, Clang through __has_feature. The second test is
// nested because a compiler without __has_feature could not parse the call within one condition.
#define ORVIX_GUI_SUPPRESS_FONT_CACHE_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVIX_GUI_SUPPRESS_FONT_CACHE_LEAKS 1
#endif
#endif

#ifdef ORVIX_GUI_SUPPRESS_FONT_CACHE_LEAKS
// Fontconfig, Pango and cairo keep their font caches for the whole process and free them never;
// tearing them down at exit races with Pango's own font loading thread. The leak checker leaves
// what those libraries hold to themselves and reports our own leaks only.
extern "C" const char* __lsan_default_suppressions() {
    // The sanitizer runtime finds this function by its fixed C name and reads one "kind:pattern"
    // entry per line, so each entry needs its newline.
    return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\n"
           "leak:libcairo.so\nleak:libharfbuzz.so\nleak:libfreetype.so\nleak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// Pango loads fontconfig's configuration on a thread of its own and hands it over through GLib's
// locks, and cairo recycles its contexts between threads through a pool of its own atomics: none
// of these libraries is instrumented, so ThreadSanitizer would report their own bookkeeping as
// races of whichever threads draw or measure text (each of our surfaces has one drawing thread).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libcairo.so\n";
}
#endif
#endif

namespace VSTGUI {
namespace {

// Cairo takes angles in radians: 90 degrees become about 1.571.
constexpr double kDegree = M_PI / 180.0;

} // namespace

CDrawContext::CDrawContext(CBitmap* target) : target_(target) {
    if (target_ && target_->getPlatformBitmap()) {
        cr_ = cairo_create(target_->getPlatformBitmap());
        clip_ = CRect(0, 0, target_->getWidth(), target_->getHeight());
    }
    // Set even without a target, so that font_ is valid for getFont and for the release in the
    // destructor.
    setFont(kNormalFont);
}

CDrawContext::~CDrawContext() {
    if (cr_) {
        // Flushing finishes pending drawing, so that the surface's pixels can be read directly
        // once the context is gone.
        cairo_surface_flush(cairo_get_target(cr_));
        cairo_destroy(cr_);
    }
    if (font_) font_->forget();
}

// Needs a non-null cr_, so callers test hasTarget first. The two alphas multiply: a colour alpha
// of 128 under a global alpha of 0.5 gives about 0.25.
void CDrawContext::setSource(const CColor& c) {
    cairo_set_source_rgba(cr_, c.red / 255.0, c.green / 255.0, c.blue / 255.0,
                          c.alpha / 255.0 * globalAlpha_);
}

void CDrawContext::strokeSetup() {
    cairo_set_antialias(cr_, drawMode_ == kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr_, lineWidth_);
    if (lineStyle_ == kLineOnOffDash) {
        // One entry gives dashes and gaps the same length. The lower limit of 1 matters at line
        // width 0, since cairo treats a dash list of zeros as an error and would then stop drawing
        // on this context.
        double dash = std::max(1.0, lineWidth_);
        cairo_set_dash(cr_, &dash, 1, 0);
    } else {
        cairo_set_dash(cr_, nullptr, 0, 0);
    }
    setSource(frameColor_);
}

void CDrawContext::applyClip() {
    // cairo_clip can only shrink the current clip, so the old one must be dropped first or a
    // larger clip would never take effect. The path is emptied so that no leftover shape joins the
    // clip.
    cairo_reset_clip(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, clip_.left, clip_.top, clip_.width(), clip_.height());
    cairo_clip(cr_);
}

void CDrawContext::lineTo(const CPoint& p) {
    if (hasTarget()) {
        // Lines of odd width run through pixel centres; square caps make both ends inclusive.
        double h = (static_cast<long>(lineWidth_) % 2 == 1) ? 0.5 : 0.0;
        // With width 1, a line from (2, 5) to (6, 5) runs from 2.5 to 6.5 at height 5.5; the caps
        // add half a pixel at each end, so it covers pixels 2 to 6 of row 5.
        strokeSetup();
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
        cairo_new_path(cr_);
        cairo_move_to(cr_, penLoc_.x + offset_.x + h, penLoc_.y + offset_.y + h);
        cairo_line_to(cr_, p.x + offset_.x + h, p.y + offset_.y + h);
        cairo_stroke(cr_);
    }
    // The pen moves even without a target, and is stored without the offset, which is added at
    // drawing time.
    penLoc_ = p;
}

// Reads 2 * nbLines points: two lines use points[0] to points[3]. The pen is left at the last
// line's end.
void CDrawContext::drawLines(const CPoint* points, long nbLines) {
    if (!points) return;
    for (long i = 0; i < nbLines; ++i) {
        moveTo(points[2 * i]);
        lineTo(points[2 * i + 1]);
    }
}

void CDrawContext::drawRect(const CRect& rect, CDrawStyle style) {
    if (!hasTarget()) return;
    CRect r(rect);
    r.normalize().offset(offset_);
    // The fill comes before the stroke, so the outline stays on top when both are asked for.
    if (style != kDrawStroked) {
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        setSource(fillColor_);
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        cairo_fill(cr_);
    }
    if (style != kDrawFilled) {
        strokeSetup();
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
        // The path is inset by half the line width, which keeps the stroke inside the rectangle:
        // for 0..10 at width 1 it runs from 0.5 to 9.5 and covers 0..1 and 9..10. A rectangle
        // narrower than the line gets a size of 0 instead of a negative one.
        double h = lineWidth_ / 2;
        cairo_new_path(cr_);
        cairo_rectangle(cr_, r.left + h, r.top + h, std::max(0.0, r.width() - lineWidth_),
                        std::max(0.0, r.height() - lineWidth_));
        cairo_stroke(cr_);
    }
}

void CDrawContext::drawPolygon(const CPoint* points, long nbPoints, CDrawStyle style) {
    if (!hasTarget() || !points || nbPoints < 2) return;
    // On an empty path cairo treats the first line_to as a move_to, so the loop needs no special
    // first point. The shift h is 0 for filling and puts strokes of odd width on pixel centres, as
    // in lineTo.
    auto path = [&](double h) {
        cairo_new_path(cr_);
        for (long i = 0; i < nbPoints; ++i)
            cairo_line_to(cr_, points[i].x + offset_.x + h, points[i].y + offset_.y + h);
        cairo_close_path(cr_);
    };
    if (style != kDrawStroked) {
        cairo_set_antialias(cr_, drawMode_ == kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        setSource(fillColor_);
        path(0);
        cairo_fill(cr_);
    }
    if (style != kDrawFilled) {
        strokeSetup();
        path(static_cast<long>(lineWidth_) % 2 == 1 ? 0.5 : 0.0);
        cairo_stroke(cr_);
    }
}

void CDrawContext::drawArc(const CRect& rect, float startAngle, float endAngle, CDrawStyle style) {
    if (!hasTarget()) return;
    CRect r(rect);
    r.normalize().offset(offset_);
    if (r.isEmpty()) return;
    double cx = r.left + r.width() / 2, cy = r.top + r.height() / 2;
    // A full turn gets no line to the centre, which would otherwise show as a spoke in the
    // outline.
    bool full = std::fabs(endAngle - startAngle) >= 360.f;
    auto path = [&](double shrink, bool pie) {
        cairo_new_path(cr_);
        // A unit circle is scaled into the ellipse. The scale is undone before the caller strokes,
        // or the pen would be stretched too; the path survives cairo_restore because it is not
        // part of the saved state.
        cairo_save(cr_);
        cairo_translate(cr_, cx, cy);
        // The lower limit of 0.5 keeps the scale above zero when the line is as wide as the shape;
        // a zero scale cannot be inverted and puts cairo into an error state.
        cairo_scale(cr_, std::max(0.5, r.width() / 2 - shrink), std::max(0.5, r.height() / 2 - shrink));
        if (pie && !full) cairo_move_to(cr_, 0, 0);
        // With y pointing down, growing angles run clockwise, so 90 is the bottom. Cairo raises an
        // end below the start by whole turns: 270 to 90 is drawn as 270 to 450, through the right
        // side.
        cairo_arc(cr_, 0, 0, 1, startAngle * kDegree, endAngle * kDegree);
        if (pie) cairo_close_path(cr_);
        cairo_restore(cr_);
    };
    if (style != kDrawStroked) {
        cairo_set_antialias(cr_, drawMode_ == kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
        setSource(fillColor_);
        path(0, true);
        cairo_fill(cr_);
    }
    if (style != kDrawFilled) {
        strokeSetup();
        // Insetting by half the line width keeps the stroke inside the rectangle. Only a full
        // ellipse is closed; a partial arc stays open, without the pie's straight edges.
        path(lineWidth_ / 2, full);
        cairo_stroke(cr_);
    }
}

void CDrawContext::drawEllipse(const CRect& rect, CDrawStyle style) {
    drawArc(rect, 0.f, 360.f, style);
}

void CDrawContext::drawPoint(const CPoint& p, const CColor& color) {
    if (!hasTarget()) return;
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    setSource(color);
    cairo_new_path(cr_);
    // Rounding down selects the whole pixel that holds the point: 3.7 gives pixel 3, and -0.2
    // gives -1.
    cairo_rectangle(cr_, std::floor(p.x + offset_.x), std::floor(p.y + offset_.y), 1, 1);
    cairo_fill(cr_);
}

void CDrawContext::setFont(CFontRef font, CCoord size, long style) {
    if (!font) return;
    // The new font is retained before the old one is released; if both are the same object, the
    // reverse order could drop its last reference.
    font->remember();
    if (font_) font_->forget();
    font_ = font;
    fontSize_ = size > 0 ? size : font->getSize();
    fontStyle_ = style >= 0 ? style : font->getStyle();
}

namespace {

// One engine per thread: Pango's font maps and contexts are not shared between threads. Two
// contexts, with and without antialiasing; hinting is off in both so a text measures the same in
// either and on every machine.
class TextEngine {
public:
    TextEngine() : map_(pango_cairo_font_map_new()) {
        for (int i = 0; i < 2; ++i) {
            contexts_[i] = pango_font_map_create_context(map_);
            cairo_font_options_t* opts = cairo_font_options_create();
            cairo_font_options_set_antialias(opts, i ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
            cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
            cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
            // Pango copies the options, so they can be freed right after.
            pango_cairo_context_set_font_options(contexts_[i], opts);
            cairo_font_options_destroy(opts);
        }
    }
    ~TextEngine() {
        for (PangoContext* c : contexts_)
            g_object_unref(c);
        g_object_unref(map_);
    }
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    PangoContext* context(bool antialias) const { return contexts_[antialias ? 1 : 0]; }

private:
    PangoFontMap* map_;
    PangoContext* contexts_[2] = {};
};

// The laid-out line of `text` in the font; measuring and drawing both use it.
class TextLine {
public:
    TextLine(cairo_t* cr, const char* text, CFontRef font, CCoord size, long style, bool antialias) {
        // Built on a thread's first text and reused for all later lines on that thread; it is
        // destroyed when the thread ends.
        thread_local TextEngine engine;
        PangoContext* context = engine.context(antialias);
        // Matches the Pango context to cr's transformation and target before the layout is made
        // from it.
        if (cr) pango_cairo_update_context(cr, context);
        layout_ = pango_layout_new(context);
        // Keeps a text with line breaks on one line, since they no longer start new paragraphs.
        pango_layout_set_single_paragraph_mode(layout_, TRUE);
        PangoFontDescription* desc = pango_font_description_new();
        pango_font_description_set_family(desc, pinnedFontFamily(font ? font->getName() : ""));
        // An absolute size is in device units, not points, so the font resolution does not affect
        // it. Pango counts in 1/1024 units: size 12 is passed as 12288.
        pango_font_description_set_absolute_size(desc, (size > 0 ? size : 12) * PANGO_SCALE);
        pango_font_description_set_weight(desc,
                                          (style & kBoldFace) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(desc,
                                         (style & kItalicFace) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(layout_, desc);
        pango_font_description_free(desc);
        // A font description has no underline, so it is set as an attribute, which covers the
        // whole text by default. The layout keeps its own reference to the list.
        if (style & kUnderlineFace) {
            PangoAttrList* attrs = pango_attr_list_new();
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
            pango_layout_set_attributes(layout_, attrs);
            pango_attr_list_unref(attrs);
        }
        const std::string utf8 = textAsUtf8(text);
        // The layout copies the bytes, so utf8 may end with the constructor.
        pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
    }
    ~TextLine() { g_object_unref(layout_); }
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;

    PangoLayout* layout() const { return layout_; }
    double width() const {
        int w = 0, h = 0;
        pango_layout_get_size(layout_, &w, &h);
        // The division keeps fractions: 10752 Pango units are 10.5 pixels. drawString rounds only
        // the final position.
        return static_cast<double>(w) / PANGO_SCALE;
    }
    double height() const {
        int w = 0, h = 0;
        pango_layout_get_size(layout_, &w, &h);
        return static_cast<double>(h) / PANGO_SCALE;
    }

private:
    PangoLayout* layout_;
};

} // namespace

CCoord CDrawContext::getStringWidth(const char* text) {
    if (!hasTarget() || !text) return 0;
    // The antialiasing choice does not matter here, as both contexts measure alike.
    return TextLine(cr_, text, font_, fontSize_, fontStyle_, true).width();
}

CCoord CDrawContext::getStringHeight(const char* text) {
    if (!hasTarget() || !text) return 0;
    return TextLine(cr_, text, font_, fontSize_, fontStyle_, true).height();
}

void CDrawContext::drawString(const char* text, const CRect& rect, CHoriTxtAlign align, bool antialias) {
    if (!hasTarget() || !text || !*text) return;
    CRect r(rect);
    r.normalize().offset(offset_);
    CRect clip(r);
    // clip_ is in target coordinates, as r is after the offset. A text wholly outside it returns
    // before the cost of a layout.
    clip.bound(clip_);
    if (clip.isEmpty()) return;

    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, clip.left, clip.top, clip.width(), clip.height());
    cairo_clip(cr_);
    const TextLine line(cr_, text, font_, fontSize_, fontStyle_, antialias);
    double x = r.left;
    if (align == kCenterText)
        x = r.left + (r.width() - line.width()) / 2;
    else if (align == kRightText)
        x = r.right - line.width();
    const double y = r.top + (r.height() - line.height()) / 2;
    setSource(fontColor_);
    cairo_move_to(cr_, std::round(x), std::round(y));
    pango_cairo_show_layout(cr_, line.layout());
    // Brings back the context's clip, which the text rectangle had narrowed.
    cairo_restore(cr_);
}

void CDrawContext::drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset, float alpha) {
    if (!hasTarget() || !bitmap || !bitmap->getPlatformBitmap()) return;
    CRect r(dest);
    r.normalize().offset(offset_);
    if (r.isEmpty()) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
    // Places the bitmap's origin so that its pixel at offset falls on the corner of r: for a left
    // edge of 20 and an offset of 30 the origin lies at -10. Where the bitmap ends before r does,
    // nothing is painted.
    cairo_set_source_surface(cr_, bitmap->getPlatformBitmap(), r.left - offset.x, r.top - offset.y);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.f, 1.f) * globalAlpha_);
    cairo_restore(cr_);
}

void CDrawContext::drawBitmapTiled(CBitmap* bitmap, const CRect& dest, const CRect& source, float alpha) {
    if (!hasTarget() || !bitmap || !bitmap->getPlatformBitmap()) return;
    CRect s(source);
    s.normalize();
    // Limits the part to real pixels, so that no empty margin from beyond the bitmap is repeated.
    s.bound(CRect(0, 0, bitmap->getWidth(), bitmap->getHeight()));
    CRect r(dest);
    r.normalize();
    // Only the top-left corner is cut to whole pixels, before the offset is added; the right and
    // bottom edges stay as given.
    r.left = std::trunc(r.left);
    r.top = std::trunc(r.top);
    r.offset(offset_);
    if (r.isEmpty() || s.isEmpty()) return;
    // A surface of just the part is needed because the repeat mode would otherwise tile the whole
    // bitmap.
    cairo_surface_t* part =
        cairo_surface_create_for_rectangle(bitmap->getPlatformBitmap(), s.left, s.top, s.width(), s.height());
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    // A pattern matrix maps from drawing to pattern coordinates, hence the minus signs. With
    // r.left 100 and a part 16 wide, x 120 maps to 20, which repeats as column 4.
    cairo_matrix_init_translate(&m, -r.left, -r.top);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
    cairo_set_source(cr_, pattern);
    cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.f, 1.f) * globalAlpha_);
    cairo_restore(cr_);
    // cairo_restore has already put back the earlier source, so these calls release the references
    // held here.
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(part);
}

void CDrawContext::setClipRect(const CRect& clip) {
    clip_ = clip;
    // The offset in force now is built in, so a later setOffset leaves the clipped area where it
    // is on the target.
    clip_.normalize().offset(offset_);
    if (hasTarget()) {
        clip_.bound(CRect(0, 0, target_->getWidth(), target_->getHeight()));
        applyClip();
    }
}

CRect& CDrawContext::getClipRect(CRect& clip) const {
    clip = clip_;
    // Uses the current offset, not the one at setClipRect: a clip from 0 to 50 set at offset 10 is
    // stored as 10 to 60, and reads as -10 to 40 once the offset is 20.
    clip.offset(-offset_.x, -offset_.y);
    return clip;
}

CRect CDrawContext::getClipRect() const {
    CRect r;
    return getClipRect(r);
}

void CDrawContext::resetClipRect() {
    clip_ = target_ ? CRect(0, 0, target_->getWidth(), target_->getHeight()) : CRect();
    if (hasTarget()) applyClip();
}

void CDrawContext::clear(const CColor& color) {
    if (!hasTarget()) return;
    cairo_save(cr_);
    cairo_reset_clip(cr_);
    // SOURCE replaces the pixels, alpha included; the default operator would blend, and clearing
    // to a transparent colour would change nothing.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    // Set directly and not through setSource, so the global alpha does not weaken the colour.
    cairo_set_source_rgba(cr_, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                          color.alpha / 255.0);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

} // namespace VSTGUI
