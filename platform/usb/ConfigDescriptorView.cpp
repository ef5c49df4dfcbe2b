/*
 * Walks a raw configuration descriptor once, in the constructor, and turns it into a flat list of
 * interface settings, each holding the endpoints that followed it. The header checks decide
 * whether the view is valid; later lookups read only the stored copies, so the caller's bytes need
 * not outlive the constructor.
 */
#include "platform/usb/ConfigDescriptorView.h"

#include <cstring>

namespace platform::usb {

ConfigDescriptorView::ConfigDescriptorView(std::span<const uint8_t> bytes) {
    if (bytes.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return;
    std::memcpy(&header_, bytes.data(), sizeof header_);
    if (header_.bLength < sizeof header_ || header_.bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE) return;
    const size_t total = std::min<size_t>(bytes.size(), header_.wTotalLength);
    size_t pos = header_.bLength;
    InterfaceView* current = nullptr;
    while (pos + 2 <= total) {
        const uint8_t len = bytes[pos];
        const uint8_t type = bytes[pos + 1];
        // A length of 0 would keep the walk on the same spot forever, and one past total would
        // read outside the descriptor. Either ends the walk; the settings gathered before it stay
        // and the view is still valid.
        if (len < 2 || pos + len > total) break;
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE && len >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            settings_.emplace_back();
            current = &settings_.back();
            std::memcpy(&current->descriptor, bytes.data() + pos, sizeof(USB_INTERFACE_DESCRIPTOR));
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= sizeof(USB_ENDPOINT_DESCRIPTOR) && current) {
            USB_ENDPOINT_DESCRIPTOR e;
            std::memcpy(&e, bytes.data() + pos, sizeof e);
            current->endpoints.push_back({e.bEndpointAddress, e.bmAttributes, e.wMaxPacketSize, e.bInterval});
        }
        pos += len;
    }
    valid_ = true;
}

const InterfaceView* ConfigDescriptorView::find(uint8_t interfaceNumber, uint8_t alternateSetting) const {
    for (const auto& s : settings_)
        if (s.descriptor.bInterfaceNumber == interfaceNumber && s.descriptor.bAlternateSetting == alternateSetting)
            return &s;
    return nullptr;
}

}  // namespace platform::usb
