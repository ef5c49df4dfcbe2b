/*
 * Keeps the typed items of a drag as byte copies owned by the source and hands them to drop
 * targets through an iterating container. CDragContainer takes a reference on its source when
 * built and gives it back when destroyed, so the data pointers it returns stay backed while it
 * lives. It forwards lookups to the source and treats a null source as one without items.
 */
#include "platform/gui/CDropSource.h"

namespace VSTGUI {

bool CDropSource::add(const void* buffer, long size, long type) {
    if (!buffer || size < 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    items_.push_back({std::vector<unsigned char>(bytes, bytes + size), type});
    return true;
}

const void* CDropSource::getData(long index) const {
    if (index < 0 || index >= getCount()) return nullptr;
    return items_[static_cast<size_t>(index)].data.data();
}

long CDropSource::getDataSize(long index) const {
    if (index < 0 || index >= getCount()) return 0;
    return static_cast<long>(items_[static_cast<size_t>(index)].data.size());
}

long CDropSource::getDataType(long index) const {
    if (index < 0 || index >= getCount()) return kError;
    return items_[static_cast<size_t>(index)].type;
}

CDragContainer::CDragContainer(CDropSource* source, CView* sourceView)
    : source_(source), sourceView_(sourceView) {
    if (source_) source_->remember();
}

CDragContainer::~CDragContainer() {
    if (source_) source_->forget();
}

void* CDragContainer::first(long& size, long& type) {
    iterator_ = 0;
    return next(size, type);
}

void* CDragContainer::next(long& size, long& type) {
    // Past the end iterator_ no longer advances, so repeated calls keep answering null until
    // first() sets it back to 0.
    if (!source_ || iterator_ >= source_->getCount()) {
        size = 0;
        type = kError;
        return nullptr;
    }
    const long i = iterator_++;
    size = source_->getDataSize(i);
    type = source_->getDataType(i);
    return const_cast<void*>(source_->getData(i));
}

long CDragContainer::getType(long index) const {
    return source_ ? source_->getDataType(index) : static_cast<long>(kError);
}

long CDragContainer::getCount() const {
    return source_ ? source_->getCount() : 0;
}

} // namespace VSTGUI
