/*
 * Answers the two base interfaces and ends the object's life with its last reference.
 */
#include "platform/vst/FObject.h"

namespace Steinberg {

tresult PLUGIN_API FObject::queryInterface(const TUID _iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (queryInterfaceAs<FUnknown, IDependent>(this, _iid, obj) ||
        queryInterfaceAs<IDependent>(this, _iid, obj))
        return kResultOk;
    return kNoInterface;
}

uint32 PLUGIN_API FObject::release() {
    // Kept in a local because refCount_ no longer exists after the delete.
    uint32 left = --refCount_;
    if (left == 0) delete this;
    return left;
}

} // namespace Steinberg
