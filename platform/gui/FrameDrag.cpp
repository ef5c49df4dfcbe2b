// The frame's drag: the loop that follows the pointer, routes the drag to the views under it and
// delivers the drop; and the scripted drags of headless frames.
#include "platform/gui/CDropSource.h"
#include "platform/gui/CFrame.h"

namespace VSTGUI {
namespace {

// The ScriptedDrags created last and still alive, or null. Each object keeps its predecessor in
// previous_ and puts it back when destroyed, so nested scripts must be destroyed in reverse order
// of creation.
ScriptedDrags* gDrags = nullptr;

} // namespace

ScriptedDrags::ScriptedDrags() : previous_(gDrags) {
    gDrags = this;
}

ScriptedDrags::~ScriptedDrags() {
    gDrags = previous_;
}

ScriptedDrags* ScriptedDrags::current() {
    return gDrags;
}

void ScriptedDrags::drag(std::vector<CPoint> moves, bool release, std::function<void()> whileDragging) {
    steps_.push_back({std::move(moves), release, std::move(whileDragging)});
}

void CFrame::moveDragImage(const CPoint& where) {
    if (!dragImage_) return;
    // Both the old and the new rectangle are invalidated; without the old one the image would
    // leave a trail.
    invalidate(dragImageRect_);
    const CPoint corner(where.x + dragOffset_.x, where.y + dragOffset_.y);
    dragImageRect_ = CRect(corner, CPoint(dragImage_->getWidth(), dragImage_->getHeight()));
    invalidate(dragImageRect_);
}

DragResult CFrame::runDrag(CView* sourceView, CDropSource* source, const CPoint& offset, CBitmap* image) {
    // A second drag started from a handler of the running one ends here, before any of the frame's
    // drag state is touched.
    if (dragging_ || !source) return kDragError;
    // Handlers run during the drag may release the frame, yet its members are still written
    // afterwards.
    CBaseObjectGuard guard(this);
    auto* drag = new CDragContainer(source, sourceView);
    dragging_ = true;
    dragOffset_ = offset;
    if (image) image->remember();
    dragImage_ = image;
    dragImageRect_ = CRect();

    bool entered = false;
    auto moved = [&](const CPoint& where) {
        mouseLocation_ = where;
        // Cleared before each movement, so a view has to accept the drag again at every point and
        // an earlier acceptance cannot carry over.
        drag->setDropOperation(CDragContainer::kDropNone);
        if (!entered) {
            entered = true;
            onDragEnter(drag, where);
        } else {
            onDragMove(drag, where);
        }
        moveDragImage(where);
        render();
    };

    bool released = false;
    CPoint at = mouseLocation_;
    ScriptedDrags* script = ScriptedDrags::current();
    ScriptedDrags::Step step;
    if (script) {
        // Each drag uses up one step. Once they run out, the step has no moves, so no view is
        // entered and the result is kDragRefused.
        if (script->next_ < script->steps_.size()) step = script->steps_[script->next_++];
        // With moves (10,10) and (20,10), the first goes to onDragEnter, the second to onDragMove,
        // and a drop would land at (20,10).
        for (const CPoint& p : step.moves) {
            moved(p);
            at = p;
        }
        if (step.whileDragging) step.whileDragging();
        released = step.release && !step.moves.empty();
    } else if (platform_) {
        released = platform_->trackDrag(moved, at);
        // The release itself may have moved the pointer.
        if (released) moved(at);
    }

    DragResult result = kDragRefused;
    if (entered) {
        // An accepted release becomes a drop; a cancel or a refused release becomes a leave, so an
        // entered drag gets one or the other.
        if (released && drag->getDropOperation() != CDragContainer::kDropNone)
            result = onDrop(drag, at) ? kDragCopied : kDragRefused;
        else
            onDragLeave(drag, at);
    }

    if (script) {
        ScriptedDrags::Shown shown;
        for (long i = 0; i < source->getCount(); ++i) {
            const auto* bytes = static_cast<const unsigned char*>(source->getData(i));
            // Copies the bytes, so the record stays readable after the source is gone.
            shown.items.emplace_back(bytes, bytes + source->getDataSize(i));
            shown.types.push_back(source->getDataType(i));
        }
        shown.offset = offset;
        shown.imageWidth = image ? image->getWidth() : 0;
        shown.imageHeight = image ? image->getHeight() : 0;
        shown.result = result;
        script->shown_.push_back(std::move(shown));
    }

    // The rectangle still marks the image's last place, which the final render must repaint
    // without it.
    invalidate(dragImageRect_);
    if (dragImage_) dragImage_->forget();
    dragImage_ = nullptr;
    dragging_ = false;
    drag->forget();
    // The click that started the drag ends with the release (or the cancel).
    dragClickEnded_ = true;
    dragReleasedAt_ = at;
    render();
    return result;
}

} // namespace VSTGUI
