// The patch browser: one librarian bank (128 patches) as a table of 16 rows by 8 columns, bound to
// a browser's "Selected Bank" (content) and "Current Bank Table" (selection and action). Patches
// are selected, loaded, renamed (in a writable bank), reordered and exchanged by drag and drop:
// a drag carries one line per patch ("<position>\t<bank path>/<position> <name>"), a drop on the
// same table exchanges, from elsewhere copies; a patch name field's drag stores that part's sound.
// A read-only bank refuses every drop.
//
// EPatchContainer hands drags on to the views inside it.
#pragma once

#include "editor/EContainer.h"
#include "editor/ETable.h"

#include <string>
#include <vector>

class EPatchTable : public ETable {
public:
    EPatchTable(const VSTGUI::CRect& size, VSTGUI::CControlListener* listener, long tag,
                VSTGUI::CBitmap* background);
    EPatchTable(const EPatchTable& other) = default;

    const char* getClassName() const override { return "EPatchTable"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EPatchTable") == 0 || ETable::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EPatchTable(*this); }

    bool onDrop(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragEnter(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragMove(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void drawCell(VSTGUI::CDrawContext* context, int cell, const VSTGUI::CRect& rect, EBitmapFont* font,
                  EBitmapFont* selectedFont) override;
    bool canRename() const override;
    bool canDrag() const override;
    bool isCellDraggable(int cell) const override;
    std::string dragText(int cell) const override;
    void valueChanged(VSTGUI::CControl* control) override;

    // Whether the watched bank takes patches.
    bool isWritable() const;

    // One dropped patch line: where it goes and the librarian path it names.
    struct DropLine {
        int position;
        std::string path;
    };
    // The lines of a patch drag dropped on `target`, in the order they are to be handled (moving
    // forward never overwrites a patch still to be moved). Numbers are read with bounds; a line
    // without a tab goes after the one before it.
    static std::vector<DropLine> dropLines(const std::string& text, int target);
};

class EPatchContainer : public EContainer {
public:
    EPatchContainer(const VSTGUI::CRect& size, VSTGUI::CFrame* frame, VSTGUI::CBitmap* background);
    EPatchContainer(const EPatchContainer& other);
    ~EPatchContainer() override;

    const char* getClassName() const override { return "EPatchContainer"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "EPatchContainer") == 0 || EContainer::isTypeOf(s);
    }
    VSTGUI::CView* newCopy() const override { return new EPatchContainer(*this); }

    // The children under the point are offered the drag in order; the first that accepts it is the
    // drag target.
    bool onDrop(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragEnter(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragMove(VSTGUI::CDragContainer* drag, const VSTGUI::CPoint& where) override;
    void onDragLeave(VSTGUI::CDragContainer*, const VSTGUI::CPoint&) override {}

    VSTGUI::CView* getDragTarget() const { return dragTarget_; }

private:
    void setDragTarget(VSTGUI::CView* view);
    // The children in order that the point (in the container's coordinates) falls on.
    std::vector<VSTGUI::CView*> childrenAt(const VSTGUI::CPoint& local) const;

    VSTGUI::CView* dragTarget_ = nullptr;
};
