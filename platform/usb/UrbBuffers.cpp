/*
 * Picks a URB's data address: the buffer if set, else the MDL through a resolver published with
 * release and read with acquire.
 */
#include "platform/usb/UrbBuffers.h"

#include <atomic>

namespace platform::usb {

namespace {
std::atomic<MdlResolver> gResolver{nullptr};
}

void setMdlResolver(MdlResolver resolver) { gResolver.store(resolver, std::memory_order_release); }

void* transferBuffer(void* buffer, MDL* mdl) {
    if (buffer || !mdl) return buffer;
    MdlResolver r = gResolver.load(std::memory_order_acquire);
    return r ? r(mdl) : nullptr;
}

}  // namespace platform::usb
