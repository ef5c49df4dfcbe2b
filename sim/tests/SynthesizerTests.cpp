// The virtual synthesizer on the simulated bus, driven with URBs as the driver sends them.
#include "platform/usb/tests/UrbClient.h"
#include "sim/FactoryData.h"
#include "sim/Synthesizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace usbtest;
using namespace sim;
using platform::Clock;

namespace {

// The ramp the unit sends, as the wire carries it at 16 bits: written out here rather than taken
// from the unit, so that a change of the signal shows.
int16_t ramp16(uint32_t channel, uint64_t index) {
    // The sum is taken in 64 bits and the cast keeps the low 16, so the ramp wraps instead of
    // saturating. Channel 1 at index 1024 gives 4096 + 4096 = 8192; channel 0 at index 8192 gives
    // 32768, which reads as -32768.
    return static_cast<int16_t>(index * 4 + channel * 0x1000);
}

// Skips the length and type bytes, then keeps the low byte of each little-endian UTF-16 unit,
// which is enough for ASCII text. A descriptor of fewer than four bytes gives an empty string, and
// an odd last byte is ignored.
std::string ascii(const std::vector<uint8_t>& stringDescriptor) {
    std::string s;
    for (size_t i = 2; i + 1 < stringDescriptor.size(); i += 2)
        s.push_back(static_cast<char>(stringDescriptor[i]));
    return s;
}

// Keeps arrivals and removals in one list, so tests can check their order as well as their number.
// Nothing clears the log within a test.
struct Events : Bus::Listener {
    std::vector<std::pair<char, DeviceId>> log;
    void deviceArrived(DeviceId id) override { log.push_back({'+', id}); }
    void deviceRemoved(DeviceId id) override { log.push_back({'-', id}); }
};

// Nothing is on the bus until a test calls plugUnit. Pipes exist only after the client has
// selected a configuration, and time stands still until advanceMs moves it.
class SynthOnBus : public ::testing::Test {
protected:
    // The listener is set before the plug so that the unit's own arrival becomes entry 0 of the
    // log, which later index checks count on. The client comes last because it needs the id that
    // plug returns.
    void plugUnit(UnitConfig config = {}, Speed busSpeed = Speed::High) {
        bus = std::make_unique<Bus>(busSpeed);
        bus->setListener(&events);
        unit = std::make_shared<Synthesizer>(config);
        id = bus->plug(unit);
        client = std::make_unique<UrbClient>(*bus, id);
    }
    // The client was built on the bus, so it goes first. Tests that plug several units in a loop
    // also call this by hand; the call by the framework afterwards then finds empty pointers and
    // does nothing.
    void TearDown() override {
        client.reset();
        bus.reset();
    }
    void advanceMs(int ms) { clock.clock().advance(std::chrono::milliseconds(ms)); }

    // Searches the interfaces the client holds from its configuration request. The index is not
    // checked against NumberOfPipes, so the selected setting must have that pipe; an unknown
    // interface number gives nullptr.
    USBD_PIPE_HANDLE pipeOf(uint8_t interfaceNumber, uint8_t index) {
        for (auto* i : client->interfaces)
            if (i->InterfaceNumber == interfaceNumber) return i->Pipes[index].PipeHandle;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the virtual clock and the listener, declared
    // ahead of the bus, outlive the bus that uses them.
    Clock::VirtualScope clock;
    Events events;
    std::unique_ptr<Bus> bus;
    // A second reference beside the one the bus holds, so that a test can still question the unit
    // after it has left the bus.
    std::shared_ptr<Synthesizer> unit;
    DeviceId id = kNoDevice;
    std::unique_ptr<UrbClient> client;
};

TEST_F(SynthOnBus, DescriptorsStringsAndPipeHandlesMatch) {
    plugUnit();
    std::vector<uint8_t> d;
    ASSERT_EQ(client->getDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, d, 18), nt::Success);
    ASSERT_EQ(d.size(), 18u);
    USB_DEVICE_DESCRIPTOR dev;
    std::memcpy(&dev, d.data(), sizeof dev);
    EXPECT_EQ(dev.idVendor, 0x133E);
    EXPECT_EQ(dev.idProduct, 0x0815);
    EXPECT_EQ(dev.bcdDevice, 0x0100);

    // A string read with a buffer larger than the string answers the string's own length.
    std::vector<uint8_t> s;
    ASSERT_EQ(client->getDescriptor(USB_STRING_DESCRIPTOR_TYPE, dev.iProduct, s, 514), nt::Success);
    EXPECT_EQ(s[0], s.size());
    EXPECT_EQ(ascii(s), "Orvix NX");
    client->getDescriptor(USB_STRING_DESCRIPTOR_TYPE, dev.iSerialNumber, s, 514);
    EXPECT_EQ(ascii(s), "DR000000001");
    // There is no string 9. The unit answers with a stall, which the client sees as a failed
    // request with the halted status.
    EXPECT_EQ(client->getDescriptor(USB_STRING_DESCRIPTOR_TYPE, 9, s, 514), nt::Unsuccessful);
    EXPECT_EQ(client->lastUsbd, USBD_STATUS_HALTED);

    // A configuration read with a short buffer answers the first bytes; the whole one its total.
    std::vector<uint8_t> c;
    ASSERT_EQ(client->getDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, c, 9), nt::Success);
    // The total length sits in bytes 2 and 3, low byte first: 0x20, 0x01 would mean 0x0120 = 288.
    // The nine bytes of the header are enough to learn it.
    const USHORT total = static_cast<USHORT>(c[2] | c[3] << 8);
    client->getDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, c, 1033);
    EXPECT_EQ(c.size(), total);

    ASSERT_EQ(client->selectConfiguration(), nt::Success);
    ASSERT_NE(client->configHandle, nullptr);
    ASSERT_EQ(client->interfaces.size(), 5u);
    // Setting 0 of the streaming interfaces has no endpoint; the data pipe has OUT then IN.
    auto* pipe = client->interfaces[4];
    EXPECT_EQ(pipe->InterfaceNumber, 4);
    ASSERT_EQ(pipe->NumberOfPipes, 2u);
    EXPECT_EQ(pipe->Pipes[0].EndpointAddress, 0x04);
    EXPECT_EQ(pipe->Pipes[0].PipeType, UsbdPipeTypeBulk);
    EXPECT_EQ(pipe->Pipes[1].EndpointAddress, 0x84);
    EXPECT_EQ(pipe->Pipes[1].MaximumPacketSize, 512);
    // Both endpoints have number 4 and differ only in the direction bit 0x80, so a handle must
    // stand for number and direction together.
    EXPECT_NE(pipe->Pipes[0].PipeHandle, pipe->Pipes[1].PipeHandle);
    EXPECT_EQ(client->interfaces[2]->NumberOfPipes, 0u);
    EXPECT_EQ(unit->configurationValue(), 1);

    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(client->selectInterface(kInterfaceAudioIn, 1, 1, &pipes), nt::Success);
    ASSERT_EQ(pipes.size(), 1u);
    EXPECT_EQ(pipes[0].EndpointAddress, kEndpointAudioIn);
    EXPECT_EQ(pipes[0].PipeType, UsbdPipeTypeIsochronous);
    // Room for 12 frames of two-byte samples. At 44.1 kHz a microframe brings 5 or 6 frames, so
    // packets normally stay well below this limit.
    EXPECT_EQ(pipes[0].MaximumPacketSize, 12 * kInputChannels * 2);
    EXPECT_EQ(unit->alternateSetting(kInterfaceAudioIn), 1);
}

TEST_F(SynthOnBus, TenMillisecondsMoveTheFrameByTen) {
    plugUnit();
    const uint32_t before = bus->currentFrame();
    advanceMs(10);
    EXPECT_EQ(bus->currentFrame(), before + 10);
}

// Isochronous IN requests of 8 packets at frame n + 4 complete at their last packet's frame with
// the ramp, bit for bit; full speed has one packet per frame, high speed one per microframe.
TEST_F(SynthOnBus, IsochronousInCarriesTheTestSignal) {
    struct Case {
        Speed speed;
        uint32_t packetsPerFrame;
        ULONG packetBytes;
    };
    for (const Case& k : {Case{Speed::Full, 1, 600}, Case{Speed::High, 8, 144}}) {
        SCOPED_TRACE(k.packetsPerFrame);
        UnitConfig config;
        // Only the unit's speed changes between the rounds. The bus keeps the fixture's default,
        // so the first round runs a full-speed unit on a high-speed bus.
        config.speed = k.speed;
        plugUnit(config);
        ASSERT_EQ(client->selectConfiguration(), nt::Success);
        std::vector<USBD_PIPE_INFORMATION> pipes;
        ASSERT_EQ(client->selectInterface(kInterfaceAudioIn, 1, 1, &pipes), nt::Success);
        // Must be read before the clock moves: the sample count below starts at the frame after
        // this one.
        const uint32_t selectedAt = bus->currentFrame();
        advanceMs(3);
        const uint32_t n = bus->currentFrame();
        IsochUrb urb(pipes[0].PipeHandle, 8, k.packetBytes, true, n + 4);
        Completed done;
        ASSERT_EQ(client->submit(urb.get(), &done), nt::Pending);
        // Stops one frame short of the end. At full speed this is 4 + 8 - 2 = 10 ms with the last
        // packet at n + 11; at high speed 3 ms, with all eight packets in frame n + 4.
        advanceMs(4 + 8 / k.packetsPerFrame - 2);
        EXPECT_FALSE(done.done);
        advanceMs(1);
        ASSERT_TRUE(done.done);
        EXPECT_EQ(done.status, nt::Success);
        EXPECT_EQ(done.frame, n + 4 + (8 / k.packetsPerFrame) - 1);
        EXPECT_EQ(urb.iso().Hdr.Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(urb.iso().ErrorCount, 0u);

        // The stream's first sample came in the frame after the selection; 44.1 samples per ms.
        const uint32_t slotsPerMs = k.packetsPerFrame;
        for (uint32_t i = 0; i < 8; ++i) {
            const auto& p = urb.iso().IsoPacket[i];
            // Packets the stream has passed since its first frame. With n three frames after the
            // selection that is 6 whole frames: slot 6 + i at full speed, 48 + i at high speed.
            const uint64_t slot = (n + 4 - selectedAt - 1) * slotsPerMs + i;
            // Rounding the running total down, rather than each packet, keeps the fraction from
            // being lost. Full-speed slot 6 starts at 264 (264.6) and slot 7 at 308 (308.7), so it
            // has 44 frames; high-speed slot 48 runs from 264 to 270 and has 6, the next one 5.
            const uint64_t first = slot * 44100 / (1000 * slotsPerMs);
            const uint64_t count = (slot + 1) * 44100 / (1000 * slotsPerMs) - first;
            EXPECT_EQ(p.Status, USBD_STATUS_SUCCESS);
            ASSERT_EQ(p.Length, count * kInputChannels * 2) << "packet " << i;
            // A packet may fill less than its share of the buffer, so its data is found by Offset
            // and not by adding up the lengths before it.
            const auto* samples = reinterpret_cast<const int16_t*>(urb.buffer.data() + p.Offset);
            for (uint64_t f = 0; f < count; ++f)
                for (uint32_t ch = 0; ch < kInputChannels; ++ch)
                    ASSERT_EQ(samples[f * kInputChannels + ch], ramp16(ch, first + f)) << "packet " << i;
        }
        // Without this the next plugUnit would replace the bus while the old client still refers
        // to it.
        TearDown();
    }
}

// The driver selects its streaming settings within the configuration; the unit streams at once.
TEST_F(SynthOnBus, StreamingSettingsSelectedWithTheConfigurationStream) {
    plugUnit();
    // One alternate setting per interface, in the order of their numbers: audio in gets setting 1
    // and audio out setting 2.
    ASSERT_EQ(client->selectConfiguration({0, 0, 1, 2, 0}), nt::Success);
    EXPECT_EQ(unit->alternateSetting(kInterfaceAudioIn), 1);
    EXPECT_EQ(unit->alternateSetting(kInterfaceAudioOut), 2);
    ASSERT_EQ(client->interfaces[kInterfaceAudioIn]->NumberOfPipes, 1u);
    IsochUrb urb(pipeOf(kInterfaceAudioIn, 0), 8, 144, true, bus->currentFrame() + 2);
    Completed done;
    ASSERT_EQ(client->submit(urb.get(), &done), nt::Pending);
    advanceMs(3);
    ASSERT_TRUE(done.done);
    EXPECT_GT(urb.iso().IsoPacket[0].Length, 0u);
    // Unconfiguring stops the streams.
    UrbBlock none;
    UsbBuildSelectConfigurationRequest(none.get(), sizeof(_URB_SELECT_CONFIGURATION), nullptr);
    Completed x;
    // This request finishes inside submit, so the call itself returns Success and no time has to
    // pass, unlike the transfers that return Pending.
    EXPECT_EQ(client->submit(none.get(), &x), nt::Success);
    EXPECT_EQ(unit->configurationValue(), 0);
    EXPECT_EQ(unit->alternateSetting(kInterfaceAudioIn), 0);
}

TEST_F(SynthOnBus, ClockOffsetChangesTheSampleCount) {
    for (int32_t ppm : {0, 1000, -1000}) {
        UnitConfig config;
        config.speed = Speed::Full;
        config.clockOffsetPpm = ppm;
        plugUnit(config);
        client->selectConfiguration();
        std::vector<USBD_PIPE_INFORMATION> pipes;
        ASSERT_EQ(client->selectInterface(kInterfaceAudioIn, 1, 1, &pipes), nt::Success);
        // Starts in the stream's very first frame, so no fraction of a sample is carried in from
        // earlier packets and the total can be computed from zero.
        IsochUrb urb(pipes[0].PipeHandle, 255, 600, true, bus->currentFrame() + 1);
        Completed done;
        ASSERT_EQ(client->submit(urb.get(), &done), nt::Pending);
        advanceMs(256);
        ASSERT_TRUE(done.done);
        uint64_t bytes = 0;
        for (ULONG i = 0; i < 255; ++i)
            bytes += urb.iso().IsoPacket[i].Length;
        // 255 packets of 1 ms bring 11245 frames at 0 ppm (11245.5 rounded down), 11256 at +1000
        // and 11234 at -1000. The divisor joins the 1000 ms of a second with the million of the
        // ppm scale.
        EXPECT_EQ(bytes / (kInputChannels * 2), 255ull * 44100 * (1000000 + ppm) / 1000000000) << ppm;
        TearDown();
    }
}

TEST_F(SynthOnBus, OutputPacketsAreCaptured) {
    UnitConfig config;
    config.speed = Speed::Full;
    plugUnit(config);
    client->selectConfiguration();
    std::vector<USBD_PIPE_INFORMATION> pipes;
    ASSERT_EQ(client->selectInterface(kInterfaceAudioOut, 1, 1, &pipes), nt::Success);
    // Packets of 44 and 45 frames as the frame pattern gives them, stereo, 16 bits.
    const ULONG frames[4] = {45, 44, 44, 44};
    IsochUrb urb(pipes[0].PipeHandle, 4, 200, false, bus->currentFrame() + 2);
    ULONG offset = 0;
    int16_t v = 100;
    std::vector<int32_t> expected;
    for (int i = 0; i < 4; ++i) {
        // Output packets lie back to back, at offsets 0, 180, 356 and 532, since a stereo frame
        // takes 4 bytes.
        urb.iso().IsoPacket[i].Offset = offset;
        urb.iso().IsoPacket[i].Length = frames[i] * 4;
        auto* s = reinterpret_cast<int16_t*>(urb.buffer.data() + offset);
        // Counts single samples, not frames: 90 for the first packet.
        for (ULONG f = 0; f < frames[i] * 2; ++f) {
            s[f] = v;
            // The unit keeps captured samples in the upper half of 32 bits: 100 becomes
            // 0x00640000. Going through the unsigned types keeps the sign extension out and avoids
            // shifting a negative number; -1 becomes 0xFFFF0000.
            expected.push_back(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16));
            // Gives 100, 307, 928 and so on, wrapping at 16 bits, so that swapped channels or
            // shifted packets show up in the comparison.
            v = static_cast<int16_t>(v * 3 + 7);
        }
        offset += frames[i] * 4;
    }
    // The bytes really used, 180 + 3 * 176 = 708, not the 4 * 200 asked for at construction.
    urb.iso().TransferBufferLength = offset;
    Completed done;
    ASSERT_EQ(client->submit(urb.get(), &done), nt::Pending);
    // The four packets take frames 2 to 5 from now, so the last one is over after 6 ms.
    advanceMs(6);
    ASSERT_TRUE(done.done);
    EXPECT_EQ(done.status, nt::Success);
    EXPECT_EQ(unit->capturedOutputPackets(), 4u);
    EXPECT_EQ(unit->capturedOutput(), expected);
}

TEST_F(SynthOnBus, StalledControlRequestsReportTheStall) {
    plugUnit();
    std::vector<uint8_t> data(16);
    // A channel the unit does not know stalls.
    EXPECT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, 99, data), nt::Unsuccessful);
    EXPECT_EQ(client->lastUsbd, USBD_STATUS_HALTED);
    // The client cuts the vector to the bytes that came back. That is why it is filled to 16 again
    // before each further read.
    EXPECT_TRUE(data.empty());
    // The status block answers; an injected stall hits exactly the next request.
    Fault stall;
    stall.kind = Fault::Kind::Stall;
    stall.endpoint = 0;
    bus->injectFault(id, stall);
    data.assign(16, 0xFE);
    EXPECT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexStatusBlock, data),
              nt::Unsuccessful);
    EXPECT_EQ(client->lastUsbd, USBD_STATUS_HALTED);
    data.assign(16, 0xFE);
    ASSERT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexStatusBlock, data),
              nt::Success);
    ASSERT_EQ(data.size(), 16u);
    EXPECT_NE(data[0], 0xFF);
    // Byte 15 of the status block tells the two modes apart; the reboot test reads the same byte
    // from the boot loader.
    EXPECT_NE(data[15], kStatusBootLoader);
    // The unit's requests go to the interface; sent to the device they stall.
    data.assign(16, 0);
    EXPECT_EQ(client->vendor(URB_FUNCTION_VENDOR_DEVICE, true, kRequestIn, 0, kIndexStatusBlock, data),
              nt::Unsuccessful);
}

TEST_F(SynthOnBus, UnplugCompletesEveryPendingRequest) {
    plugUnit();
    client->selectConfiguration();
    std::vector<USBD_PIPE_INFORMATION> pipes;
    client->selectInterface(kInterfaceAudioIn, 1, 1, &pipes);
    IsochUrb iso(pipes[0].PipeHandle, 40, 144, true, bus->currentFrame() + 4);
    BulkUrb read(pipeOf(kInterfaceDataPipe, 1), 512, true); // nothing to read: stays pending
    UrbBlock control;
    std::vector<uint8_t> status(16);
    UsbBuildVendorRequest(control.get(), URB_FUNCTION_VENDOR_INTERFACE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), USBD_TRANSFER_DIRECTION_IN, 0,
                          kRequestIn, 0, kIndexStatusBlock, status.data(), nullptr, 16, nullptr);
    Fault lost;
    lost.kind = Fault::Kind::NeverComplete;
    lost.endpoint = 0;
    // Has to come before the control request is submitted, because the fault applies to the next
    // request on endpoint 0. Without it that request would complete and not be left for the
    // unplug.
    bus->injectFault(id, lost);
    Completed a, b, c;
    ASSERT_EQ(client->submit(iso.get(), &a), nt::Pending);
    ASSERT_EQ(client->submit(read.get(), &b), nt::Pending);
    ASSERT_EQ(client->submit(control.get(), &c), nt::Pending);
    advanceMs(2);
    // Each request waits for its own reason: the isochronous one starts only at frame 4, the read
    // has no data, and the control request was lost.
    EXPECT_FALSE(a.done || b.done || c.done);
    EXPECT_EQ(bus->pendingCount(id), 3u);

    ASSERT_TRUE(bus->unplug(id));
    // The clock is not moved after the unplug, so the completions must have run inside that call.
    for (Completed* x : {&a, &b, &c}) {
        EXPECT_TRUE(x->done);
        EXPECT_EQ(x->status, nt::DeviceNotConnected);
    }
    EXPECT_EQ(iso.iso().Hdr.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(read.get()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    // The arrival from plugUnit and this removal, each reported once.
    ASSERT_EQ(events.log.size(), 2u);
    EXPECT_EQ(events.log[1], std::make_pair('-', id));
    // Requests after the removal fail at once.
    Completed d;
    // The URB may be used again because its first submission has completed. This time submit
    // itself refuses it, and no completion follows.
    EXPECT_EQ(client->submit(read.get(), &d), nt::DeviceNotConnected);
    EXPECT_FALSE(d.done);
}

TEST_F(SynthOnBus, DataPipeCarriesUsbMidiPacketsToAndFromTheBrain) {
    plugUnit();
    client->selectConfiguration();
    auto brain = std::dynamic_pointer_cast<RecordingBrain>(unit->brain());
    ASSERT_TRUE(brain);
    // Two packets, split across transfers in the middle of the second.
    const uint8_t packets[8] = {0x29, 0x90, 0x3C, 0x64, 0x24, 0xF0, 0x43, 0x10};
    // Six bytes are one whole 4-byte packet and half of the next. The unit has to keep the two
    // left over until the second transfer brings the rest.
    BulkUrb first(pipeOf(kInterfaceDataPipe, 0), 6, false);
    BulkUrb second(pipeOf(kInterfaceDataPipe, 0), 2, false);
    std::memcpy(first.buffer.data(), packets, 6);
    std::memcpy(second.buffer.data(), packets + 6, 2);
    Completed w1, w2;
    ASSERT_EQ(client->submit(first.get(), &w1), nt::Pending);
    ASSERT_EQ(client->submit(second.get(), &w2), nt::Pending);
    advanceMs(1);
    ASSERT_TRUE(w1.done && w2.done);
    EXPECT_EQ(w1.status, nt::Success);
    // Hides the fixture's bus log of the same name for the rest of this test.
    const auto events = brain->events();
    ASSERT_EQ(events.size(), 2u);
    // The upper half of a packet's first byte is the cable, the lower half the code that sets the
    // length: 0x29 is cable 2 with a note-on, 0x24 cable 2 with three bytes of a system-exclusive
    // message.
    EXPECT_EQ(events[0].cable, 2);
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(events[1].bytes, (std::vector<uint8_t>{0xF0, 0x43, 0x10}));
    EXPECT_EQ(events[1].path, MidiPath::DataPipe);

    // A read waits for the brain's answer; a system-exclusive message leaves as CIN 4 ... 6.
    BulkUrb read(pipeOf(kInterfaceDataPipe, 1), 512, true);
    Completed r;
    ASSERT_EQ(client->submit(read.get(), &r), nt::Pending);
    advanceMs(3);
    EXPECT_FALSE(r.done);
    const uint8_t reply[] = {0x80, 0x3C, 0x00, 0xF0, 0x43, 0x20, 0x01, 0xF7};
    ASSERT_TRUE(brain->send(3, reply));
    advanceMs(1);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.status, nt::Success);
    // All on cable 3. 0x38 carries the note-off, 0x34 the first three bytes of the
    // system-exclusive message, and 0x36 its last two, filled up with a zero to four bytes.
    const std::vector<uint8_t> expected = {0x38, 0x80, 0x3C, 0x00, 0x34, 0xF0,
                                           0x43, 0x20, 0x36, 0x01, 0xF7, 0x00};
    // The read ends with the 12 bytes at hand instead of waiting for 512, and the URB's length is
    // rewritten to what arrived.
    ASSERT_EQ(read.get()->UrbBulkOrInterruptTransfer.TransferBufferLength, expected.size());
    EXPECT_EQ(std::vector<uint8_t>(read.buffer.begin(), read.buffer.begin() + 12), expected);
}

TEST_F(SynthOnBus, SampleRateRequestsAnswerAsTheEndpointsExpect) {
    plugUnit();
    client->selectConfiguration();
    std::vector<uint8_t> rate = {0x80, 0xBB, 0x00}; // 48000
    // The value 0x0100 names the sampling frequency control, and the index is the endpoint. The
    // rate travels as three bytes, low one first: 0x80 + 0xBB * 256 = 48000.
    EXPECT_EQ(client->vendor(URB_FUNCTION_CLASS_ENDPOINT, false, usbaudio::SET_CUR, 0x0100, kEndpointAudioOut,
                             rate),
              nt::Success);
    EXPECT_EQ(unit->sampleRate(), 48000u);
    std::vector<uint8_t> cur(3);
    // Set through the output endpoint and read back through the input one: both directions share a
    // single rate.
    ASSERT_EQ(
        client->vendor(URB_FUNCTION_CLASS_ENDPOINT, true, usbaudio::GET_CUR, 0x0100, kEndpointAudioIn, cur),
        nt::Success);
    EXPECT_EQ(cur, (std::vector<uint8_t>{0x80, 0xBB, 0x00}));
    std::vector<uint8_t> odd = {0x00, 0x77, 0x01}; // 96000 is not offered
    EXPECT_EQ(
        client->vendor(URB_FUNCTION_CLASS_ENDPOINT, false, usbaudio::SET_CUR, 0x0100, kEndpointAudioIn, odd),
        nt::Unsuccessful);
    // A refused rate leaves the one set before in force.
    EXPECT_EQ(unit->sampleRate(), 48000u);
}

TEST_F(SynthOnBus, NormalModeReadsTheInformationBlockThroughTheOlderReadChannel) {
    UnitConfig config;
    config.serial = "EK123456789";
    plugUnit(config);
    // Bank 255, offset 0x7FA0 + 64: the serial number of the information block.
    std::vector<uint8_t> request = {0xFF, 0x7F, 0xE0};
    // The read takes three requests in this order: write the address, ask how much is ready, fetch
    // the data. The address goes high byte first, bank 0xFF and then 0x7FE0.
    ASSERT_EQ(
        client->vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexReadRequest, request),
        nt::Success);
    std::vector<uint8_t> ready(1);
    ASSERT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexReadStatus, ready),
              nt::Success);
    EXPECT_EQ(ready[0], 16);
    std::vector<uint8_t> data(16);
    ASSERT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexReadData, data),
              nt::Success);
    EXPECT_EQ(data[0], 7); // generation 'E' under the key
    EXPECT_EQ(unscrambleSerial(data.data()), "EK123456789");
}

TEST_F(SynthOnBus, RebootComesBackAsTheBootLoaderAndLeavesAgain) {
    plugUnit();
    std::vector<uint8_t> wrong = {0x54};
    // Only the value 0x55 restarts the unit. A wrong one stalls, and the log lengths checked below
    // would show an extra restart.
    EXPECT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexReboot, wrong),
              nt::Unsuccessful);
    std::vector<uint8_t> boot = {0x55};
    ASSERT_EQ(client->vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexReboot, boot),
              nt::Success);
    // Long enough for the unit to leave and too short for it to return, so the empty bus in
    // between can be seen.
    advanceMs(30);
    ASSERT_EQ(events.log.size(), 2u);
    EXPECT_EQ(events.log[1], std::make_pair('-', id));
    EXPECT_TRUE(bus->devices().empty());
    advanceMs(300);
    ASSERT_EQ(events.log.size(), 3u);
    const DeviceId bootId = events.log[2].second;
    // The return counts as a new device with its own id. The fixture's client still addresses the
    // old one, hence the second client below.
    EXPECT_NE(bootId, id);
    auto loader = std::dynamic_pointer_cast<Synthesizer>(bus->device(bootId));
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->deviceDescriptor().idProduct, kProductBootLoader);
    // Both forms of the unit share one brain object, so its state outlasts the restart.
    EXPECT_EQ(loader->brain(), unit->brain());

    UrbClient boot2(*bus, bootId);
    std::vector<uint8_t> status(16);
    ASSERT_EQ(boot2.vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexStatusBlock, status),
              nt::Success);
    EXPECT_EQ(status[15], kStatusBootLoader);
    std::vector<uint8_t> version = {0xFE, 0, 0, 0};
    // A command and its answer are separate requests: the write leaves the reply in the unit, and
    // the read at the reply index collects it.
    ASSERT_EQ(boot2.vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexCommand, version),
              nt::Success);
    std::vector<uint8_t> reply(4);
    ASSERT_EQ(boot2.vendor(URB_FUNCTION_VENDOR_INTERFACE, true, kRequestIn, 0, kIndexReply, reply),
              nt::Success);
    EXPECT_EQ(reply, (std::vector<uint8_t>{0x6F, 0x11, 0x01, 0x02}));
    std::vector<uint8_t> leave = {0x78};
    ASSERT_EQ(boot2.vendor(URB_FUNCTION_VENDOR_INTERFACE, false, kRequestOut, 0, kIndexCommand, leave),
              nt::Success);
    advanceMs(400);
    // Arrival, removal, arrival as the boot loader, removal, and arrival in normal mode, which is
    // entry 4.
    ASSERT_EQ(events.log.size(), 5u);
    EXPECT_EQ(bus->device(events.log[4].second)->deviceDescriptor().idProduct, kProductNormal);
}

} // namespace

namespace {

// A brain's answer racing the unit's departure must not reach the unit once it is gone.
TEST_F(SynthOnBus, BrainSendingWhileItsUnitLeavesNeverReachesTheGoneUnit) {
    bus = std::make_unique<Bus>();
    // The interleaving of the two threads differs from run to run, so one round would prove
    // little.
    for (int round = 0; round < 200; ++round) {
        auto brain = std::make_shared<RecordingBrain>();
        // The brain is passed in from outside so that the test still holds it, and can go on
        // sending, when the unit is gone.
        auto leaving = std::make_shared<Synthesizer>(UnitConfig{}, brain);
        const DeviceId unitId = bus->plug(leaving);
        leaving.reset(); // the bus holds the last reference
        std::atomic<bool> started{false}, stop{false};
        std::thread sender([&] {
            const uint8_t note[3] = {0x90, 60, 100};
            started = true;
            while (!stop)
                brain->send(0, note);
        });
        // Waits until the sender is running; otherwise the unplug could be over before the first
        // send.
        while (!started) {
        }
        bus->unplug(unitId);
        stop = true;
        // The thread uses this round's locals by reference, so it must end before they do, and it
        // ends only once stop is set.
        sender.join();
        // With its unit gone the brain has nowhere to deliver and reports false, where the data
        // pipe test gets true from a plugged unit.
        EXPECT_FALSE(brain->send(0, std::vector<uint8_t>{0xF8}));
    }
}

} // namespace
