// Test helper: builds URBs the way a client driver does and sends them to a bus, recording the
// completions of the pending ones.
#pragma once

#include "platform/usb/Bus.h"
#include "platform/usb/Usbd.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace usbtest {

using namespace platform::usb;

// A URB in its own zeroed block, large enough for `packets` isochronous packets.
struct UrbBlock {
    // The size is raised to at least sizeof(URB), so get() can expose the whole union even when a
    // request needs less. The zero fill lets callers set only the fields they use.
    explicit UrbBlock(size_t bytes = sizeof(URB)) : bytes_(std::max(bytes, sizeof(URB)), 0) {}
    URB* get() { return reinterpret_cast<URB*>(bytes_.data()); }
    URB* operator->() { return get(); }

private:
    std::vector<uint8_t> bytes_;
};

// `done` tells a recorded status of 0 from the initial 0, as it stays false until the callback
// runs.
struct Completed {
    bool done = false;
    NtStatus status = 0;
    uint32_t frame = 0;
};

class UrbClient {
public:
    UrbClient(Bus& bus, DeviceId id) : bus_(bus), id_(id) {}

    // Submits and records the completion; answers the immediate status (nt::Pending when queued).
    NtStatus submit(URB* urb, Completed* c) {
        // The callback writes through `c` and reads the bus through `this`, so both must outlive a
        // queued URB. The frame is taken when the callback runs, not at submission.
        return bus_.submitUrb(id_, urb, [this, c](NtStatus s) {
            c->done = true;
            c->status = s;
            c->frame = bus_.currentFrame();
        });
    }

    NtStatus getDescriptor(UCHAR type, UCHAR index, std::vector<uint8_t>& out, ULONG length, USHORT lang = 0) {
        // Bytes the transfer leaves unwritten show up as 0xCD instead of a plausible zero.
        out.assign(length, 0xCD);
        UrbBlock u;
        UsbBuildGetDescriptorRequest(u.get(), sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, lang, out.data(),
                                     nullptr, length, nullptr);
        Completed c;
        NtStatus s = submit(u.get(), &c);
        lastUsbd = u->UrbHeader.Status;
        // TransferBufferLength holds the requested size going in and the transferred count
        // afterwards: asking for 255 bytes and getting 18 leaves 18 in `out`.
        out.resize(u->UrbControlDescriptorRequest.TransferBufferLength);
        return s;
    }

    NtStatus vendor(USHORT function, bool in, UCHAR request, USHORT value, USHORT index, std::vector<uint8_t>& data) {
        UrbBlock u;
        // `data` serves both directions: its size on entry is the requested length, and its bytes
        // are what an OUT request sends. An empty vector becomes a null buffer of length 0.
        UsbBuildVendorRequest(u.get(), function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              (in ? USBD_TRANSFER_DIRECTION_IN : 0) | USBD_SHORT_TRANSFER_OK, 0, request, value, index,
                              data.empty() ? nullptr : data.data(), nullptr, static_cast<ULONG>(data.size()), nullptr);
        Completed c;
        NtStatus s = submit(u.get(), &c);
        lastUsbd = u->UrbHeader.Status;
        data.resize(u->UrbControlVendorClassRequest.TransferBufferLength);
        return s;
    }

    // Selects configuration 1 with every interface at setting 0; keeps the URB so that its handles
    // can be read.
    NtStatus selectConfiguration() {
        std::vector<uint8_t> head;
        // The first 9 bytes are the fixed configuration descriptor, whose total length sits
        // little-endian at offsets 2 and 3. Bytes 0x29 0x01 give 0x129, so the second request asks
        // for 297 bytes.
        getDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, head, 9);
        const USHORT total = static_cast<USHORT>(head[2] | head[3] << 8);
        getDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, config, total);
        auto* cd = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(config.data());
        std::vector<USBD_INTERFACE_LIST_ENTRY> list;
        for (int i = 0; i < cd->bNumInterfaces; ++i) {
            // Matches interface number `i` at alternate setting 0; each -1 leaves class, subclass
            // or protocol open. A number with no descriptor is skipped.
            auto* d = USBD_ParseConfigurationDescriptorEx(cd, cd, i, 0, -1, -1, -1);
            if (d) list.push_back({d, nullptr});
        }
        // The null entry ends the list for USBD_CreateConfigurationRequestEx.
        list.push_back({nullptr, nullptr});
        // The call points each entry's Interface into the URB it allocates. Resetting selectUrb
        // frees the previous URB, so the old `interfaces` pointers die here and are rebuilt below.
        selectUrb.reset(USBD_CreateConfigurationRequestEx(cd, list.data()));
        interfaces.clear();
        for (auto& e : list)
            if (e.Interface) interfaces.push_back(e.Interface);
        Completed c;
        NtStatus s = submit(selectUrb.get(), &c);
        lastUsbd = selectUrb->UrbHeader.Status;
        configHandle = selectUrb->UrbSelectConfiguration.ConfigurationHandle;
        return s;
    }

    // Selects an alternate setting; `pipes` receives the new pipe information.
    NtStatus selectInterface(UCHAR number, UCHAR alternate, ULONG endpoints, std::vector<USBD_PIPE_INFORMATION>* pipes = nullptr) {
        // The pipe array is the variable tail of the request, so the block is sized for
        // `endpoints` pipes, and the header's Length must state the same size.
        UrbBlock u(offsetof(_URB_SELECT_INTERFACE, Interface) + usbdInterfaceInformationLength(endpoints));
        u->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
        u->UrbHeader.Length = static_cast<USHORT>(offsetof(_URB_SELECT_INTERFACE, Interface) + usbdInterfaceInformationLength(endpoints));
        // Null until selectConfiguration() has run, so call that first.
        u->UrbSelectInterface.ConfigurationHandle = configHandle;
        auto& info = u->UrbSelectInterface.Interface;
        info.Length = usbdInterfaceInformationLength(endpoints);
        info.InterfaceNumber = number;
        info.AlternateSetting = alternate;
        Completed c;
        NtStatus s = submit(u.get(), &c);
        lastUsbd = u->UrbHeader.Status;
        // Copied because the URB dies on return. Any status but success gives an empty range,
        // which clears `pipes`.
        if (pipes) pipes->assign(info.Pipes, info.Pipes + (s == nt::Success ? info.NumberOfPipes : 0));
        return s;
    }

    USBD_STATUS lastUsbd = 0;
    std::vector<uint8_t> config;
    // Not owned: these point into selectUrb and are valid only as long as it is.
    std::vector<USBD_INTERFACE_INFORMATION*> interfaces;
    struct Free {
        void operator()(URB* u) const { std::free(u); }
    };
    std::unique_ptr<URB, Free> selectUrb;
    USBD_CONFIGURATION_HANDLE configHandle = nullptr;

private:
    Bus& bus_;
    DeviceId id_;
};

// An isochronous URB of `packets` packets of `size` bytes each.
struct IsochUrb {
    // Packets lie back to back: 8 packets of 192 bytes need a 1536-byte buffer with offsets 0,
    // 192, up to 1344. The URB points into `buffer`, so this object must stay alive until
    // completion.
    IsochUrb(USBD_PIPE_HANDLE pipe, ULONG packets, ULONG size, bool in, ULONG startFrame, ULONG flags = 0)
        : block(isochUrbLength(packets)), buffer(packets * size) {
        auto& r = block->UrbIsochronousTransfer;
        r.Hdr.Length = static_cast<USHORT>(isochUrbLength(packets));
        r.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        r.PipeHandle = pipe;
        r.TransferFlags = (in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0) | flags;
        r.TransferBufferLength = packets * size;
        r.TransferBuffer = buffer.data();
        r.StartFrame = startFrame;
        r.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i) {
            r.IsoPacket[i].Offset = i * size;
            r.IsoPacket[i].Length = size;
        }
    }
    URB* get() { return block.get(); }
    _URB_ISOCH_TRANSFER& iso() { return block->UrbIsochronousTransfer; }
    UrbBlock block;
    std::vector<uint8_t> buffer;
};

// Owns URB and data together; the buffer starts zeroed, so fill it before submitting an OUT
// transfer.
struct BulkUrb {
    BulkUrb(USBD_PIPE_HANDLE pipe, ULONG length, bool in) : buffer(length) {
        UsbBuildInterruptOrBulkTransferRequest(block.get(), sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                               buffer.data(), nullptr, length,
                                               in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
    }
    URB* get() { return block.get(); }
    UrbBlock block;
    std::vector<uint8_t> buffer;
};

}  // namespace usbtest
