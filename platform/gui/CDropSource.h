// Drag and drop inside a frame. A view that starts a drag fills a CDropSource with typed items
// (a text item counts its terminating zero byte in its size) and calls CView::doDrag; targets see
// the items through a CDragContainer. While the drag runs, the view under the pointer (routed
// through the containers) gets onDragEnter, onDragMove and onDragLeave and says whether it would
// take the drop by setting the drop operation: 0 refuses, anything else (3: copy or move) accepts.
// The operation is reset to 0 before every enter or move, so a view that says nothing refuses. At
// the release the drop goes to the view under the pointer only when it accepted.
#pragma once

#include "platform/gui/CBaseObject.h"

#include <vector>

namespace VSTGUI {

class CView;

class CDropSource : public CBaseObject {
public:
    // Item types, as the drag container reports them.
    enum Type { kFile = 0, kText, kUnicodeText, kUnknown = -1, kError = -2 };

    CDropSource() = default;
    CDropSource(const void* buffer, long size, long type) { add(buffer, size, type); }

    // Copies `size` bytes; false (nothing added) for a null buffer or a negative size.
    bool add(const void* buffer, long size, long type);
    long getCount() const { return static_cast<long>(items_.size()); }
    // Null, 0 and kError for an index outside the items.
    const void* getData(long index) const;
    long getDataSize(long index) const;
    long getDataType(long index) const;

    const char* getClassName() const override { return "CDropSource"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CDropSource") == 0 || CBaseObject::isTypeOf(s);
    }

private:
    struct Item {
        std::vector<unsigned char> data;
        long type;
    };
    std::vector<Item> items_;
};

class CDragContainer : public CBaseObject {
public:
    enum CDragType { kFile = 0, kText, kUnicodeText, kUnknown = -1, kError = -2 };
    // The drop operation a target sets: refuse, or copy or move.
    static constexpr long kDropNone = 0;
    static constexpr long kDropCopyOrMove = 3;

    // Retains the source. `sourceView` is the view that started the drag (not retained).
    CDragContainer(CDropSource* source, CView* sourceView);
    ~CDragContainer() override;
    CDragContainer(const CDragContainer&) = delete;
    CDragContainer& operator=(const CDragContainer&) = delete;

    // The first item (data, size, type) and the following ones; null after the last.
    void* first(long& size, long& type);
    void* next(long& size, long& type);
    long getType(long index) const;
    long getCount() const;
    CDropSource* getSource() const { return source_; }
    CView* getSourceView() const { return sourceView_; }

    void setDropOperation(long operation) { operation_ = operation; }
    long getDropOperation() const { return operation_; }

    const char* getClassName() const override { return "CDragContainer"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CDragContainer") == 0 || CBaseObject::isTypeOf(s);
    }

private:
    CDropSource* source_;
    CView* sourceView_;
    long iterator_ = 0;
    long operation_ = kDropNone;
};

} // namespace VSTGUI
