// The patch name field of a part. Besides editing the name (a double click opens the editor), it
// is a drag source that carries the part's patch ("E", the part number, a tab and the name) and a
// drop target: a part's name dropped on it copies that part's patch into this part (every parameter
// the dump carries, on a shared byte the alternative the source's conditions enable) and puts the
// dump at the front of this part's recent patches; a line dragged from a librarian table
// ("<position>\t<librarian path>") loads that patch into this part. The "SearchEdit" field is the
// same class without dragging.
//
// A dropped "E<part>" text names a part only with digits, within the model's parts; the dump the
// model builds for it must be a whole 524-byte single dump, else nothing is sent or stored.
#pragma once

#include "editor/ETextEdit.h"

#include <string>
#include <vector>

class CRemoteDevice;

// What a text dropped on a name field asks for.
struct ENameDrop {
    enum Kind {
        kRefused,  // not a drop the field takes
        kNothing,  // taken, but asks for nothing (no tab)
        kCopyPart, // "E<part>\t...": copy that part's patch
        kLoadPatch // "...\t<path>": load the librarian patch at the path
    };
    Kind kind = kRefused;
    int sourcePart = -1;
    std::string path; // the text after the first tab, up to the end of its line
};
// Reads `size` bytes of text (a zero byte ends it early). `partCount` bounds the part of "E<part>".
ENameDrop readNameDrop(const void* data, long size, int partCount);

class ENameEdit : public ETextEdit {
public:
    ENameEdit(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag, const char* text,
              VSTGUI::CBitmap* background, long style);
    ENameEdit(const ENameEdit& other) = default;

    const char* getClassName() const override { return "ENameEdit"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "ENameEdit") == 0 || ETextEdit::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new ENameEdit(*this); }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const long& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const long& buttons) override;
    void onDragEnter(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragMove(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    bool onDrop(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void setValue(float value) override;

    virtual void setDragEnabled(bool on) { dragEnabled_ = on; }
    bool isDragEnabled() const { return dragEnabled_; }
    virtual void startDrag(const VSTGUI::CPoint& where);
    // The part the field stands for: its own, or the editor's current part for -1.
    int effectivePart() const;

private:
    VSTGUI::CPoint press_;
    bool dragEnabled_ = false;
};

// The single dump the model builds for a part ("OrvixNX_Singledump"); empty when it builds none.
std::vector<uint8_t> renderPartDump(CRemoteDevice& model, int part);
// A whole 524-byte single dump of the synthesizer (F0 00 20 33 01 ... 10).
bool isWholeSingleDump(const std::vector<uint8_t>& dump);
