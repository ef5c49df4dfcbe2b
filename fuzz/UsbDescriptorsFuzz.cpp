// Configuration descriptors from a device, walked by the bus and the USBD library: a malformed one
// is refused or partly used, never read past its end.
#include "platform/clock/Clock.h"
#include "platform/usb/Bus.h"
#include "platform/usb/ConfigDescriptorView.h"
#include "platform/usb/Usbd.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace platform::usb;

// A high-speed device whose single configuration is the input's bytes. The bus gets its
// descriptors through the overrides, and each control request stalls, so the configuration bytes
// are the one thing that varies between runs.
class BlobDevice : public UsbDevice {
public:
    explicit BlobDevice(std::vector<uint8_t> config) : config_(std::move(config)) {}
    Speed speed() const override { return Speed::High; }
    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override {
        USB_DEVICE_DESCRIPTOR d{};
        d.bLength = 18;
        d.bDescriptorType = 1;
        d.bNumConfigurations = 1;
        return d;
    }
    // Index 0 is the one configuration announced above; other indexes get an empty answer.
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override {
        return index ? std::vector<uint8_t>{} : config_;
    }
    std::vector<uint8_t> stringDescriptor(uint8_t, uint16_t) const override { return {}; }
    ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET&, std::span<uint8_t>) override {
        return ControlResult::stall();
    }

private:
    std::vector<uint8_t> config_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The lower bound makes bytes 2 and 3 (wTotalLength, low byte first) present; the upper one
    // keeps the size within those 16 bits.
    if (size < sizeof(USB_CONFIGURATION_DESCRIPTOR) || size > 4096) return 0;
    std::vector<uint8_t> config(data, data + size);
    // The driver reads wTotalLength bytes; a longer claim than the device gave is cut to what came.
    if (static_cast<size_t>(config[2] | config[3] << 8) > size) {
        // With 300 bytes given and 1,000 claimed, the field becomes 0x2C, 0x01, which is 300.
        config[2] = static_cast<uint8_t>(size);
        config[3] = static_cast<uint8_t>(size >> 8);
    }
    ConfigDescriptorView view(config);
    auto* cd = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(config.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    // Each search resumes just past the interface descriptor found last, so alternate settings are
    // listed too. The cap of 32 ends the walk however the lengths chain.
    for (auto* d = USBD_ParseConfigurationDescriptorEx(cd, cd, -1, -1, -1, -1, -1); d && list.size() < 32;
         d = USBD_ParseConfigurationDescriptorEx(cd, reinterpret_cast<uint8_t*>(d) + d->bLength, -1, -1, -1,
                                                 -1, -1))
        list.push_back({d, nullptr});
    // The null entry marks the end of the list, since the call below takes no count.
    list.push_back({nullptr, nullptr});
    URB* urb = USBD_CreateConfigurationRequestEx(cd, list.data());
    if (!urb) return 0;

    platform::Clock::VirtualScope clock;
    {
        Bus bus;
        const DeviceId id = bus.plug(std::make_shared<BlobDevice>(config));
        // Selecting the configuration comes first: the interface requests below copy the handle
        // from this URB.
        bus.submitUrb(id, urb, nullptr);
        if (view.valid())
            for (const auto& s : view.settings()) {
                // The interface record ends in one pipe entry per endpoint, so the block is sized
                // by the setting's endpoint count.
                std::vector<uint8_t> block(
                    offsetof(_URB_SELECT_INTERFACE, Interface) +
                    usbdInterfaceInformationLength(static_cast<ULONG>(s.endpoints.size())));
                auto* si = reinterpret_cast<URB*>(block.data());
                si->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
                si->UrbHeader.Length = static_cast<USHORT>(block.size());
                si->UrbSelectInterface.ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
                si->UrbSelectInterface.Interface.Length =
                    usbdInterfaceInformationLength(static_cast<ULONG>(s.endpoints.size()));
                si->UrbSelectInterface.Interface.InterfaceNumber = s.descriptor.bInterfaceNumber;
                si->UrbSelectInterface.Interface.AlternateSetting = s.descriptor.bAlternateSetting;
                bus.submitUrb(id, si, nullptr);
            }
        clock.clock().advance(std::chrono::milliseconds(2));
    }
    // Freed only after the bus, which was handed this URB, has been destroyed at the end of the
    // block above.
    std::free(urb);
    return 0;
}
