// Text controls: opening the editor, the number field's vertical drag and its cut text, bitmap-font
// alignment, and the patch name field as drag source and drop target.
#include "editor/EBitmapFont.h"
#include "editor/ENameEdit.h"
#include "editor/ETextEdit.h"
#include "editor/tests/ControlTestSupport.h"
#include "model/Parameter.h"

using namespace edtest;

namespace {

// A font of 96 solid white glyphs of 6 x 8 pixels (cells of 9 rows, the first one the marker's).
EBitmapFont* solidFont() {
    // The height is 96 cells of 9 rows, 96 * 9 = 864. The reference taken here is dropped again
    // once the font has been built from the image.
    auto* image = new CBitmap(6, 864);
    {
        // The inner block ends the context's life before the font is built, so the drawing into
        // the image is finished by then.
        COffscreenContext c(image);
        c.setFillColor(kWhiteCColor);
        // Glyph i fills rows i * 9 + 1 to i * 9 + 8 and leaves row i * 9 empty: glyph 0 covers
        // rows 1 to 8, glyph 95 rows 856 to 863, the last of the bitmap. As the glyphs look alike,
        // a white pixel shows where text stands, whatever the letter.
        for (int i = 0; i < 96; ++i)
            c.drawRect(CRect(0, i * 9 + 1, 6, i * 9 + 9), kDrawFilled);
    }
    auto* font = new EBitmapFont(image);
    image->forget();
    // The reference goes to the caller, who has to call forget() on the font when done.
    return font;
}

class TextControls : public ControlStage {};

TEST_F(TextControls, OnlyADoubleClickOpensTheEditor) {
    auto* field = add(new ETextEdit(CRect(10, 10, 110, 30), &listener, 1, "text", nullptr, 0));
    input.click(CPoint(20, 20));
    EXPECT_FALSE(field->isEditing());
    input.click(CPoint(20, 20));
    ASSERT_TRUE(field->isEditing());
    // END puts the caret behind "text", so the typed letter is appended wherever the caret stood
    // on opening.
    input.keyDown(VKEY_END);
    input.keyDown(0, 's');
    input.keyDown(VKEY_RETURN);
    EXPECT_STREQ(field->getText(), "texts");
    // The whole edit counts as one change: the opening and the typed letter add none of their own.
    EXPECT_EQ(listener.changes.size(), 1u);
}

TEST_F(TextControls, NumberFieldFollowsVerticalMovementOnly) {
    auto* slider = add(new ETextSlider(CRect(10, 10, 60, 30), &listener, 1, "", nullptr, 0));
    // The wheel increment is also the step of the drag, so the expected values below are multiples
    // of 1/127.
    slider->setWheelInc(1.f / 127);
    slider->setValue(0.5f);
    input.mouseDown(CPoint(20, 20));
    input.mouseMoved(CPoint(40, 20)); // sideways: nothing
    EXPECT_FLOAT_EQ(slider->getValue(), 0.5f);
    input.mouseMoved(CPoint(40, 16)); // four pixels up: one step
    EXPECT_NEAR(slider->getValue(), 0.5f + 1.f / 127, 1e-6);
    // The pointer stays where it is while Shift goes down. The four pixels of the next move are
    // then counted from here at the fine rate: 0.5 + 1/127 + 0.1/127, which is 0.5 + 1.1/127.
    input.mouseMoved(CPoint(40, 16), kLButton | kShift);
    input.mouseMoved(CPoint(40, 12), kLButton | kShift); // a tenth of a step with Shift
    EXPECT_NEAR(slider->getValue(), 0.5f + 1.1f / 127, 1e-6);
    input.mouseUp(CPoint(40, 12));
    // The edits are bracketed by a begin and an end that carry the control's tag, 1. The press
    // must open the bracket and the release close it, with the value changes in between.
    EXPECT_EQ(listener.edits.front(), "begin 1");
    EXPECT_EQ(listener.edits.back(), "end 1");
}

TEST_F(TextControls, NumberFieldCutsItsTextToItsWidth) {
    auto* slider = add(new ETextSlider(CRect(10, 10, 40, 30), &listener, 1, "", nullptr, 0));
    EBitmapFont* font = solidFont();
    slider->EControlEx::setFont(kRoleControlFont, font);
    slider->setText("123456789");
    // The field runs from x 10 to 40, so its width is 30 and 30 / 6 = 5 glyphs are kept; the
    // remaining four digits are cut off.
    EXPECT_EQ(slider->shownText(), "12345"); // five glyphs of 6 fit in 30 pixels
    slider->setText("");
    // The value was not set, so it shows as zero. Five characters are compared because that is
    // what the width lets through.
    EXPECT_EQ(slider->shownText().substr(0, 5), "0.000"); // the value when there is no text
    font->forget();
}

TEST_F(TextControls, BitmapFontTextFollowsTheAlignment) {
    EBitmapFont* font = solidFont();
    // One pixel has to be covered by the glyph and one at the far side has to stay free of it, so
    // a glyph in the wrong corner fails both checks. In a field of 100 by 20 at (10, 10), a 6 by 8
    // glyph flush with the top left covers x 10 to 16 and y 10 to 18. Centred in height it covers
    // y 16 to 24, and at the right edge x 104 to 110.
    struct Case {
        long style;
        CHoriTxtAlign align;
        CPoint inked, clear;
    } cases[] = {
        {40, kLeftText, CPoint(11, 11), CPoint(11, 27)},  // top left
        {72, kLeftText, CPoint(11, 27), CPoint(11, 11)},  // bottom left
        {16, kRightText, CPoint(108, 20), CPoint(11, 20)}, // middle right
    };
    for (const Case& c : cases) {
        auto* field = add(new ETextEdit(CRect(10, 10, 110, 30), &listener, 1, "A", nullptr, c.style));
        field->EControlEx::setFont(kRoleControlFont, font);
        field->setHoriAlign(c.align);
        EXPECT_EQ(pixel(static_cast<int>(c.inked.x), static_cast<int>(c.inked.y)), kWhiteCColor) << c.style;
        EXPECT_NE(pixel(static_cast<int>(c.clear.x), static_cast<int>(c.clear.y)), kWhiteCColor) << c.style;
        // The next field takes the same rectangle, so this one has to go first or its glyph would
        // still be in the picture. The pointer must not be used afterwards.
        frame->removeView(field);
    }
    font->forget();
}

TEST_F(TextControls, NameFieldDragsItsPartAndNameBeyondTwoPixels) {
    ScriptedDrags drags;
    // The drag's outcome is scripted before the press, because the drag runs inside the mouse move
    // that starts it.
    drags.drag({CPoint(200, 100)}, false);
    auto* name = add(new ENameEdit(CRect(10, 10, 110, 30), &listener, 1, "Warm Pad", nullptr, 0x2000));
    name->setDragEnabled(true);
    name->setPart(3);
    input.mouseDown(CPoint(20, 20));
    // Two pixels in both directions are still within the limit; the next move is three pixels from
    // the press and starts the drag.
    input.mouseMoved(CPoint(22, 22));
    EXPECT_TRUE(drags.shown().empty());
    input.mouseMoved(CPoint(23, 20));
    ASSERT_EQ(drags.shown().size(), 1u);
    const std::string text(drags.shown()[0].items[0].begin(), drags.shown()[0].items[0].end());
    // The length is given because the text ends in a zero byte that counts: 2 for "E3", 1 for the
    // tab, 8 for the name and 1 for the zero make 12.
    EXPECT_EQ(text, std::string("E3\tWarm Pad\0", 12));
    EXPECT_EQ(drags.shown()[0].types[0], CDropSource::kUnicodeText);
    // The offset is the field's top left corner minus the pointer, (-13, -10), so the drag image
    // lies over the field when the drag begins.
    EXPECT_EQ(drags.shown()[0].offset, CPoint(10 - 23, 10 - 20));
    EXPECT_EQ(drags.shown()[0].imageWidth, 100);
    // Part -1 stands for the editor's current part.
    input.mouseUp(CPoint(23, 20));
    editor.currentPart = 5;
    name->setPart(-1);
    drags.drag({CPoint(200, 100)}, false);
    input.mouseDown(CPoint(60, 20)); // away from the last press: no double click
    input.mouseMoved(CPoint(70, 20));
    ASSERT_EQ(drags.shown().size(), 2u);
    EXPECT_EQ(drags.shown()[1].items[0][1], '5');
    // A search field does not drag.
    input.mouseUp(CPoint(70, 20));
    name->setDragEnabled(false);
    input.mouseDown(CPoint(100, 20));
    input.mouseMoved(CPoint(90, 20));
    EXPECT_EQ(drags.shown().size(), 2u);
}

TEST_F(TextControls, DroppedTextsAreReadWithBounds) {
    struct Case {
        std::string text;
        ENameDrop::Kind kind;
        int part;
        std::string path;
    } cases[] = {
        {"E3\tName", ENameDrop::kCopyPart, 3, ""},
        {"E15\tName", ENameDrop::kCopyPart, 15, ""},
        {"E16\tName", ENameDrop::kRefused, -1, ""},  // past the model's parts
        {"E-1\tName", ENameDrop::kRefused, -1, ""},  // digits only
        {"E3x\tName", ENameDrop::kRefused, -1, ""},
        {"E\tName", ENameDrop::kRefused, -1, ""},
        {"E99999999999\tN", ENameDrop::kRefused, -1, ""},
        {"no tab", ENameDrop::kNothing, -1, ""},
        {"5\tPersonal/Bank/005 Pad\n6\tPersonal/Bank/006 Lead\n", ENameDrop::kLoadPatch, -1,
         "Personal/Bank/005 Pad"},
    };
    for (const Case& c : cases) {
        // The last argument is the number of parts, so 15 is the highest part accepted. A patch
        // text may hold several lines; the path is taken from the first one, between its tab and
        // its line end.
        const ENameDrop d = readNameDrop(c.text.data(), static_cast<long>(c.text.size()), 16);
        EXPECT_EQ(d.kind, c.kind) << c.text;
        EXPECT_EQ(d.sourcePart, c.part) << c.text;
        EXPECT_EQ(d.path, c.path) << c.text;
    }
    // The size bounds the text: no zero byte is needed.
    const char unterminated[] = {'E', '1', '\t', 'x'};
    // With a size of 2 the text is just "E1". Reading on to the tab behind it would make it a part
    // to copy.
    EXPECT_EQ(readNameDrop(unterminated, 2, 16).kind, ENameDrop::kNothing);
    EXPECT_EQ(readNameDrop(nullptr, 10, 16).kind, ENameDrop::kRefused);
}

TEST_F(TextControls, NameFieldTakesOnlyTextDrops) {
    auto* name = add(new ENameEdit(CRect(10, 10, 110, 30), &listener, 1, "", nullptr, 0));
    name->setPart(0);
    long types[] = {CDropSource::kUnicodeText, CDropSource::kFile};
    for (long type : types) {
        // The 7 bytes are the six letters and their closing zero. The text names neither a part
        // nor a patch, yet the drop is accepted: the data's type decides, not its content.
        auto* source = new CDropSource("no tab", 7, type);
        CDragContainer drag(source, nullptr);
        name->onDragEnter(&drag, CPoint(20, 20));
        EXPECT_EQ(drag.getDropOperation(), type == CDropSource::kUnicodeText ? 3 : 0);
        EXPECT_EQ(name->onDrop(&drag, CPoint(20, 20)), type == CDropSource::kUnicodeText);
        name->onDragLeave(&drag, CPoint(20, 20));
        EXPECT_EQ(drag.getDropOperation(), 0);
        source->forget();
    }
}

} // namespace
