// The requests the driver sends below: descriptor reads with their lengths, control requests with
// retries and stall clearing, sampling-frequency answers, the bus interface, and the start of a unit
// for the firmware updater. A scripted device records what reaches the stack.
#include "DriverFixture.h"
#include "ScriptedUsbDevice.h"

#include <cstring>

namespace drivertest {
namespace {

using platform::usb::Speed;

// The synthesizer with configuration descriptors padded to a given size (class descriptors after
// the last interface, which the parse skips), and as many configurations as sizes.
class PaddedUnit : public sim::Synthesizer {
public:
    // Each size makes one configuration. A size below the synthesizer's own descriptor adds no
    // padding, and the descriptor keeps its real length.
    PaddedUnit(std::vector<uint16_t> sizes) : sim::Synthesizer(sim::UnitConfig{}), sizes_(std::move(sizes)) {}
    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override {
        USB_DEVICE_DESCRIPTOR d = sim::Synthesizer::deviceDescriptor();
        d.bNumConfigurations = static_cast<UCHAR>(sizes_.size());
        return d;
    }
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override {
        // An index past the last size gets an empty descriptor, in line with the count in the
        // device descriptor.
        if (index >= sizes_.size()) return {};
        std::vector<uint8_t> bytes = sim::Synthesizer::configurationDescriptor(0);
        while (bytes.size() < sizes_[index]) {
            // A descriptor's length is a single byte, so the padding is split into pieces of at
            // most 200 bytes: 450 missing bytes become 200, 200 and 50. A piece needs at least two
            // bytes, for its length and its type.
            const size_t n = std::min<size_t>(sizes_[index] - bytes.size(), 200);
            if (n < 2) {
                bytes.back() = 0; // never happens with the sizes used
                break;
            }
            bytes.push_back(static_cast<uint8_t>(n));
            bytes.push_back(0x24);
            // The length and type bytes are already in, so n - 2 zero bytes complete a piece of n
            // bytes. A parser that steps by the length byte lands exactly on the next piece.
            bytes.resize(bytes.size() + n - 2);
        }
        // The total length is patched last, from the size actually reached, low byte first: 2000
        // is 0x07D0 and gives D0 07. The configuration value is index + 1 because 0 means
        // unconfigured in USB.
        bytes[2] = static_cast<uint8_t>(bytes.size());
        bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
        bytes[5] = static_cast<uint8_t>(index + 1);
        return bytes;
    }

private:
    std::vector<uint16_t> sizes_;
};

class Requests : public DriverTest {
protected:
    // The scripted device is released only after the base teardown, so that the PDO still exists
    // for whatever the driver sends down meanwhile.
    void TearDown() override {
        DriverTest::TearDown();
        device.reset();
    }
    // The requests of the start are sent before this returns. A test that needs a hook or the bus
    // interface during the start therefore builds the device itself and calls its arrive() last. A
    // new device begins with an empty record and no hook; call leave() on the old one before
    // replacing it.
    void arrive(std::shared_ptr<platform::usb::UsbDevice> model = nullptr) {
        device = std::make_unique<ScriptedUsbDevice>(model ? model : makeUnit(Speed::Full));
        device->arrive();
        run(200ms);
    }
    std::vector<ScriptedUsbDevice::Request> requestsOf(USHORT function) const {
        std::vector<ScriptedUsbDevice::Request> out;
        for (const auto& r : device->requests())
            if (r.function == function) out.push_back(r);
        return out;
    }
    // These are the lengths the driver asked for, in order, not the lengths that came back.
    std::vector<uint32_t> configurationReads() const {
        std::vector<uint32_t> lengths;
        for (const auto& r : requestsOf(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE))
            if (r.descriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) lengths.push_back(r.length);
        return lengths;
    }
    // A control request from a client thread at PASSIVE_LEVEL, as the driver's own callers send it.
    NTSTATUS deviceRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                           uint16_t value, uint16_t index, void* data, uint32_t& length, int32_t retries) {
        // The status doubles as the sign that the call is over, so a result of STATUS_PENDING
        // could not be told from a call still running. The thread works on this function's locals
        // by reference, which is why it is joined before the return.
        NTSTATUS status = STATUS_PENDING;
        std::thread caller = platform::startRegisteredThread([&] {
            status = functionDevice()->deviceRequest(direction, type, recipient, request, value, index, data,
                                                     length, false, retries, false);
        });
        runUntil([&] { return status != STATUS_PENDING; });
        caller.join();
        return status;
    }
    // Fails requests of `function` with the USBD status; `remaining` < 0 fails every one, else that many.
    void failRequests(USHORT function, USBD_STATUS usbd, int* remaining = nullptr) {
        // The lambda copies the pointer, not the number, so the test can change the count while
        // the hook is in place, and the number has to live as long as matching requests may come.
        // With a count of 1 the first match fails and leaves 0; the next returns false and goes to
        // the model. Without a pointer every match fails.
        device->setHook([=](URB& urb, NTSTATUS& status) {
            if (urb.UrbHeader.Function != function || (remaining && *remaining == 0)) return false;
            if (remaining && *remaining > 0) --*remaining;
            urb.UrbHeader.Status = usbd;
            status = STATUS_UNSUCCESSFUL;
            return true;
        });
    }
    std::unique_ptr<ScriptedUsbDevice> device;
};

TEST_F(Requests, ConfigurationLongerThanTheFirstBufferIsReadAgainAtItsLength) {
    // The first read asks for 1,033 bytes and learns from the header that the descriptor has
    // 2,000, so it is repeated at that length. The second configuration fits into 2,000 at once,
    // which makes three reads in all.
    arrive(std::make_shared<PaddedUnit>(std::vector<uint16_t>{2000, 1500}));
    // The size carries over: the second configuration is asked for with 2,000 bytes at once.
    EXPECT_EQ(configurationReads(), (std::vector<uint32_t>{1033, 2000, 2000}));
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    ASSERT_EQ(kd->mpDevice->mUSB.count(), 2);
    EXPECT_EQ(kd->mpDevice->getConfiguration(0)->mRawLength, 2000u);
    // The buffer had 2,000 bytes, but the recorded length has to be the 1,500 of this descriptor.
    EXPECT_EQ(kd->mpDevice->getConfiguration(1)->mRawLength, 1500u);
    EXPECT_TRUE(kd->isReady());
}

TEST_F(Requests, ConfigurationIsParsedOnlyAsFarAsItArrived) {
    const std::vector<uint8_t> real = makeUnit(Speed::Full)->configurationDescriptor(0);
    struct Case {
        const char* what;
        uint16_t claimed;     // wTotalLength in the answer
        uint32_t sent;        // bytes the answer carries
        uint32_t parsedBytes; // 0: nothing parsed
    };
    // The first answer is complete but claims 3,000 bytes, so parsing has to stop at what arrived.
    // The second carries 5 bytes, fewer than the 9 of a configuration descriptor's header, so not
    // even its total length may be used.
    const Case cases[] = {
        {"claims more than it sends", 3000, static_cast<uint32_t>(real.size()),
         static_cast<uint32_t>(real.size())},
        {"answer shorter than a header", static_cast<uint16_t>(real.size()), 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = makeUnit(Speed::Full);
        device = std::make_unique<ScriptedUsbDevice>(model);
        // The hook is in place before arrive() because the configuration is read during the start.
        // It refers to the case and to `real`, and the device is released at the end of each pass,
        // before the case goes out of scope.
        device->setHook([&](URB& urb, NTSTATUS& status) {
            auto& r = urb.UrbControlDescriptorRequest;
            if (urb.UrbHeader.Function != URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
                r.DescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE)
                return false;
            // The buffer gets the whole descriptor (and garbage after it); the length says what came.
            std::vector<uint8_t> bytes = real;
            // Only the claimed total is changed, low byte first: 3000 is 0x0BB8 and gives B8 0B.
            bytes[2] = static_cast<uint8_t>(c.claimed);
            bytes[3] = static_cast<uint8_t>(c.claimed >> 8);
            // The buffer is filled to its end on purpose. In the short case a driver that ignored
            // the returned length would find a valid descriptor there and start; in the long one
            // it would run into the 0xEE bytes.
            bytes.resize(r.TransferBufferLength, 0xEE);
            std::memcpy(r.TransferBuffer, bytes.data(),
                        std::min<size_t>(bytes.size(), r.TransferBufferLength));
            // The field holds the buffer size on the way in and the received length on the way
            // out, so it is overwritten only after the copy has used it.
            r.TransferBufferLength = std::min<uint32_t>(c.sent, r.TransferBufferLength);
            urb.UrbHeader.Status = USBD_STATUS_SUCCESS;
            status = STATUS_SUCCESS;
            return true;
        });
        device->arrive();
        run(200ms);
        HVKernelDevice* kd = functionDevice();
        ASSERT_NE(kd, nullptr);
        if (c.parsedBytes) {
            ASSERT_EQ(kd->mpDevice->mUSB.count(), 1);
            EXPECT_EQ(kd->mpDevice->getConfiguration(0)->mRawLength, c.parsedBytes);
            EXPECT_TRUE(kd->isReady());
        } else {
            EXPECT_EQ(kd->mpDevice->mUSB.count(), 0);
            EXPECT_FALSE(kd->isReady()) << "nothing to configure: the start fails";
        }
        // The device leaves and is given time to go before the next case, so that functionDevice()
        // finds the device of that case.
        device->leave();
        run(100ms);
        device.reset();
    }
}

TEST_F(Requests, StringsEndAtTheBytesReceived) {
    device = std::make_unique<ScriptedUsbDevice>(makeUnit(Speed::Full));
    device->setHook([](URB& urb, NTSTATUS& status) {
        auto& r = urb.UrbControlDescriptorRequest;
        // Only the product string is replaced. The other descriptors come from the model, so the
        // start runs as usual and the manufacturer string serves as the control.
        if (urb.UrbHeader.Function != URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
            r.DescriptorType != USB_STRING_DESCRIPTOR_TYPE || r.Index != sim::kStringProduct)
            return false;
        // bLength claims eight characters; only the header and two arrive.
        const uint8_t text[18] = {18, 3, 'A', 0, 'B', 0, 'C', 0, 'D', 0, 'E', 0, 'F', 0, 'G', 0, 'H', 0};
        std::memcpy(r.TransferBuffer, text, sizeof text);
        // Six bytes are the two of the header and two UTF-16 characters of two bytes each, hence
        // "AB". The rest lies in the buffer too, so a driver that went by bLength would return all
        // eight letters.
        r.TransferBufferLength = 6;
        urb.UrbHeader.Status = USBD_STATUS_SUCCESS;
        status = STATUS_SUCCESS;
        return true;
    });
    device->arrive();
    run(200ms);
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_STREQ(kd->mpDevice->mProduct, "AB");
    EXPECT_STREQ(kd->mpDevice->mManufacturer, "Orvix");
}

TEST_F(Requests, StalledRequestIsClearedBeforeItIsSentAgain) {
    arrive();
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The hook reads this count through its address, so setting it to -1 further down turns the
    // single stall into a permanent one without a new hook.
    int stalls = 1;
    failRequests(URB_FUNCTION_VENDOR_INTERFACE, USBD_STATUS_HALTED, &stalls);
    // The unit's status block: vendor IN to the interface, 16 bytes.
    uint8_t buffer[8 + 16] = {0xC1, sim::kRequestIn, 0, 0, sim::kIndexStatusBlock, 0, 16, 0};
    // The requests of the start are dropped, so the record holds just what this one client request
    // caused.
    device->clearRequests();
    // The buffer starts with the eight setup bytes, and the data follows them. The same buffer
    // takes the answer, and the returned count covers both parts, 8 + 16.
    Outcome o = request(h, HVIOCTL_STD_VENDOR_REQUEST, buffer, sizeof buffer, buffer, sizeof buffer);
    EXPECT_EQ(o, (Outcome{STATUS_SUCCESS, 8 + 16}));
    std::vector<USHORT> sent;
    for (const auto& r : device->requests())
        sent.push_back(r.function);
    EXPECT_EQ(sent, (std::vector<USHORT>{URB_FUNCTION_VENDOR_INTERFACE, URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE,
                                         URB_FUNCTION_VENDOR_INTERFACE}));

    // A request that always stalls: five retries, each after a CLEAR_FEATURE, then the failure.
    stalls = -1;
    device->clearRequests();
    o = request(h, HVIOCTL_STD_VENDOR_REQUEST, buffer, sizeof buffer, buffer, sizeof buffer);
    EXPECT_EQ(o, (Outcome{STATUS_UNSUCCESSFUL, 0}));
    // One send and five retries make six. There are only five CLEAR_FEATURE requests, because none
    // follows the last failure.
    EXPECT_EQ(requestsOf(URB_FUNCTION_VENDOR_INTERFACE).size(), 6u);
    EXPECT_EQ(requestsOf(URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE).size(), 5u);
}

TEST_F(Requests, RetriesAreKeptBetweenOneAndFive) {
    arrive();
    failRequests(URB_FUNCTION_CLASS_ENDPOINT, USBD_STATUS_XACT_ERROR);
    // Each pair holds the retries asked for and the sends expected, which is the retries kept
    // within 1 to 5 plus the first send. 9 becomes 5 and gives 6 sends; 0 and -4 become 1 and give
    // 2.
    const std::pair<int32_t, size_t> cases[] = {{9, 6}, {5, 6}, {2, 3}, {0, 2}, {-4, 2}};
    for (auto [retries, sends] : cases) {
        device->clearRequests();
        uint8_t rate[3] = {};
        // The length is set anew in each pass because the failed call before it has left 0 there.
        uint32_t length = sizeof rate;
        // Type 0x20 with recipient 2 goes out as URB_FUNCTION_CLASS_ENDPOINT, the function that
        // the hook fails.
        EXPECT_EQ(deviceRequest(0x80, 0x20, 2, 0x81, 0x0100, sim::kEndpointAudioIn, rate, length, retries),
                  STATUS_UNSUCCESSFUL);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(requestsOf(URB_FUNCTION_CLASS_ENDPOINT).size(), sends) << "retries " << retries;
    }
    // Standard requests are not this layer's: nothing is sent.
    device->clearRequests();
    uint32_t length = 0;
    // Type 0x00 marks a standard request. It is refused before the retry loop, so the five retries
    // asked for send nothing either.
    EXPECT_EQ(deviceRequest(0x80, 0x00, 0, 6, 0x0100, 0, nullptr, length, 5), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(device->requests().empty());
}

TEST_F(Requests, SamplingFrequencyAnswers) {
    arrive();
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    // 96000 is 0x17700 and 88200 is 0x15888, so neither fits into 16 bits. The first two answers
    // hold only the low 16 bits, and the driver has to recognise the full rate from them. 44100
    // and 48000 fit and come back unchanged.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x7700, 96000}, {0x5888, 88200}, {44100, 44100}, {48000, 48000}};
    for (auto [answer, expected] : cases) {
        // A structured binding cannot be captured by its plain name in C++17, so the lambda gets a
        // copy of its own.
        device->setHook([answer = answer](URB& urb, NTSTATUS& status) {
            if (urb.UrbHeader.Function != URB_FUNCTION_CLASS_ENDPOINT) return false;
            auto& r = urb.UrbControlVendorClassRequest;
            auto* bytes = static_cast<uint8_t*>(r.TransferBuffer);
            // The rate travels as three bytes, low byte first. 0x7700 is sent as 00 77 00, so the
            // third byte is there but zero.
            bytes[0] = static_cast<uint8_t>(answer);
            bytes[1] = static_cast<uint8_t>(answer >> 8);
            bytes[2] = static_cast<uint8_t>(answer >> 16);
            r.TransferBufferLength = 3;
            urb.UrbHeader.Status = USBD_STATUS_SUCCESS;
            status = STATUS_SUCCESS;
            return true;
        });
        uint32_t rate = 0;
        std::thread caller = platform::startRegisteredThread([&] {
            rate =
                kd->xmosGetFrequency(kd->mpDevice->m_pcInPipeIsoc, nullptr, kd->mpDevice->deviceSpecific());
        });
        settle();
        caller.join();
        EXPECT_EQ(rate, expected) << "answer " << answer;
    }
    // The last hook is still set and would answer 48000, so a result of 0 shows that the missing
    // pipe decided it.
    EXPECT_EQ(kd->xmosGetFrequency(nullptr, nullptr, kd->mpDevice->deviceSpecific()), 0u)
        << "no pipe: unknown";
}

TEST_F(Requests, CurrentFrameAndSpeedComeFromTheBusInterface) {
    arrive();
    // All bits set is the answer when there is no frame number to give, so a caller must not take
    // it for a real frame.
    EXPECT_EQ(functionDevice()->getCurrentFrame(), 0xFFFFFFFFu) << "no bus interface";
    EXPECT_FALSE(functionDevice()->mpDevice->isUSB2Device());
    device->leave();
    run(100ms);
    device = std::make_unique<ScriptedUsbDevice>(makeUnit(Speed::High));
    // The interface is offered before arrive(), so that it is there when the driver asks for it
    // during the start.
    device->offerBusInterface(true);
    device->arrive();
    run(200ms);
    ASSERT_NE(functionDevice(), nullptr);
    EXPECT_EQ(functionDevice()->getCurrentFrame(), 1234u);
    EXPECT_TRUE(functionDevice()->mpDevice->isUSB2Device());
}

TEST_F(Requests, FirmwareUpdaterStartsTheUnitUnconfiguredAndOnlyOnce) {
    // The setting has to be in the registry before the device arrives, because the start reads it
    // and sets it back to 0.
    writeServiceValue("FWUPDATER", 1);
    arrive();
    HVKernelDevice* kd = functionDevice();
    ASSERT_NE(kd, nullptr);
    EXPECT_TRUE(kd->isReady());
    EXPECT_EQ(kd->mpMidiChild, nullptr);
    EXPECT_EQ(kd->mpMmeChild, nullptr);
    // The unit counts as ready although no configuration was selected; in this mode the two are
    // independent.
    EXPECT_TRUE(requestsOf(URB_FUNCTION_SELECT_CONFIGURATION).empty());
    // 7 is neither the value written nor the one expected, so the 0 below has to come from the
    // registry.
    DWORD value = 7;
    ASSERT_TRUE(readServiceValue("FWUPDATER", value));
    EXPECT_EQ(value, 0u) << "consumed by the first device";
    HANDLE updater = open("\\FW_UPDATE");
    EXPECT_NE(updater, INVALID_HANDLE_VALUE);

    // A unit added later is configured normally (the removal waits for the updater's close).
    device->leave();
    run(100ms);
    // The order matters: the open updater handle holds up the removal, so it is closed and the
    // machine runs on before arrive() releases the old device and brings in the next.
    close(updater);
    run(100ms);
    arrive();
    ASSERT_NE(functionDevice(), nullptr);
    // The new device has a record of its own, so the one request counted here is that of the
    // second start.
    EXPECT_EQ(requestsOf(URB_FUNCTION_SELECT_CONFIGURATION).size(), 1u);
    EXPECT_NE(functionDevice()->mpMidiChild, nullptr);
}

TEST_F(Requests, FirmwareUpdaterStartFailsWhenTheDeviceDescriptorCannotBeRead) {
    writeServiceValue("FWUPDATER", 1);
    device = std::make_unique<ScriptedUsbDevice>(makeUnit(Speed::Full));
    // Only the read of the device descriptor fails. Everything else still goes to the model, so a
    // failed start can be put down to this one request.
    device->setHook([](URB& urb, NTSTATUS& status) {
        if (urb.UrbHeader.Function != URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
            urb.UrbControlDescriptorRequest.DescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)
            return false;
        urb.UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
        status = STATUS_UNSUCCESSFUL;
        return true;
    });
    device->arrive();
    run(200ms);
    platform::kernel::DeviceInfoView view;
    // The state is asked from the PnP manager by the PDO, which shows what the system saw of the
    // start and not only what the driver thinks.
    ASSERT_TRUE(platform::kernel::findDevice(device->pdo(), &view));
    EXPECT_EQ(view.state, platform::kernel::DeviceState::StartFailed);
    EXPECT_TRUE(interfacePaths().empty());
    // The function device is still there after the failed start, so its fields can be examined.
    // Zeros mean that no leftover buffer content was taken for a descriptor.
    ASSERT_NE(functionDevice(), nullptr);
    const USBDeviceDescriptor& descriptor = functionDevice()->mpDevice->mDeviceDescriptor;
    EXPECT_EQ(descriptor.idVendor, 0) << "nothing read, nothing parsed";
    EXPECT_EQ(descriptor.bNumConfigurations, 0);
}

} // namespace
} // namespace drivertest
