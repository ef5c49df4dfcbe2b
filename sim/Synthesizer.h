// The virtual synthesizer on the simulated bus: its descriptors, the isochronous audio streams
// (an input signal on a clock of its own: a predictable ramp, or its parts playing the notes it
// receives; captured output), the MIDI of the data pipe and the USB-MIDI interface for its brain
// and its voices, and its vendor requests.
//
// Vendor requests go to the interface. In both modes: the 16-byte status block (34; byte 0 not 0xFF
// when ready, byte 15 = 27 in the boot loader), the reboot into the boot loader (39, the byte 0x55)
// and a one-byte control value (32). The operating system also answers the older 16-byte read
// (request on 18, ready byte 16 on 1, data on 48); the boot loader its commands (BootLoader.h).
// A reboot or leave takes the unit off the bus; it comes back under the other identity, sharing its
// Hardware (memory, screen, settings and request log).
#pragma once

#include "platform/usb/UsbDevice.h"
#include "sim/BootLoader.h"
#include "sim/Hardware.h"
#include "sim/MidiBrain.h"
#include "sim/SynthDescriptors.h"
#include "sim/TimestampClock.h"
#include "sim/Unit.h"
#include "sim/UsbMidi.h"
#include "sim/VoiceRenderer.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace sim {

// Vendor request channels (wIndex) of the unit.
enum FlashRequestIndex : uint16_t {
    kIndexReadStatus = 1,
    kIndexReply = 16,
    kIndexCommand = 17,
    kIndexReadRequest = 18,
    kIndexControlValue = 32,
    kIndexStatusBlock = 34,
    kIndexReboot = 39,
    kIndexReadData = 48,
};
inline constexpr uint8_t kRequestOut = 0x01;
inline constexpr uint8_t kRequestIn = 0x81;
inline constexpr uint8_t kStatusBootLoader = 27;

class Synthesizer : public platform::usb::UsbDevice,
                    public MidiOut,
                    public std::enable_shared_from_this<Synthesizer> {
public:
    // `hardware` is shared with the unit's other identity across reboots; without one the unit is
    // new and its flash holds the factory data.
    explicit Synthesizer(UnitConfig config, std::shared_ptr<MidiBrain> brain = nullptr,
                         std::shared_ptr<Hardware> hardware = nullptr);
    ~Synthesizer() override;

    const UnitConfig& config() const { return config_; }
    std::shared_ptr<MidiBrain> brain() const { return brain_; }
    std::shared_ptr<Hardware> hardware() const { return hardware_; }
    Flash& flash() const { return hardware_->flash(); }

    uint32_t sampleRate() const;
    uint8_t alternateSetting(uint8_t interfaceNumber) const;
    uint8_t configurationValue() const;
    uint8_t controlValue() const;
    // Output samples received so far, interleaved, left-justified in 32 bits.
    std::vector<int32_t> capturedOutput() const;
    size_t capturedOutputPackets() const;
    void clearCapturedOutput();
    // Every audio packet moved, both ways, so that tests can predict the rings: its slot (frame x 8 +
    // microframe at high speed, the frame at full speed), the first input sample it carried (IN) and
    // its frames. At most kRecordLimit are kept (older ones are dropped).
    struct PacketRecord {
        bool in;
        uint64_t slot;
        uint64_t firstSample;
        uint32_t frames;
    };
    std::vector<PacketRecord> packetRecords() const;
    static constexpr size_t kRecordLimit = 200000;
    // First input sample of the packet at (frame, microframe).
    uint64_t firstSampleOfSlot(uint64_t frame, uint32_t microframe) const;

    // The time-stamp clock's state (its counter, stamps received, tones played); it runs in the
    // time-stamp clock signal mode only. Elsewhere stamp packets are taken and nothing waits.
    TimestampClock timestampClock() const;
    // What part `p` of the voice renderer holds (its MIDI channel, volume and output).
    VoiceRenderer::Part voicePart(int p) const;
    // Input sample index at the start of the next bus frame: "now" for MIDI that arrives.
    uint64_t currentInputSample() const;

    // The unit as it comes back after a reboot into (or out of) its boot loader.
    std::shared_ptr<Synthesizer> makeTwin(Mode mode) const;

    // MidiOut
    void sendToHost(uint8_t cable, std::span<const uint8_t> bytes) override;
    void sendPacketToHost(const uint8_t packet[4]) override;
    size_t pendingToHost(MidiPath path) const;

    // UsbDevice
    platform::usb::Speed speed() const override { return config_.speed; }
    USB_DEVICE_DESCRIPTOR deviceDescriptor() const override;
    std::vector<uint8_t> configurationDescriptor(uint8_t index) const override;
    std::vector<uint8_t> stringDescriptor(uint8_t index, uint16_t languageId) const override;
    platform::usb::ControlResult control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup,
                                         std::span<uint8_t> data) override;
    void configurationSelected(uint8_t configurationValue) override;
    void alternateSelected(uint8_t interfaceNumber, uint8_t alternateSetting, uint64_t frame) override;
    bool packetOut(uint8_t endpoint, std::span<const uint8_t> data) override;
    std::optional<size_t> packetIn(uint8_t endpoint, std::span<uint8_t> buf) override;
    size_t isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) override;
    void isochOut(uint8_t endpoint, uint64_t frame, uint32_t microframe,
                  std::span<const uint8_t> data) override;
    void frameStarted(uint64_t frame) override;
    void attached(platform::usb::DeviceHost* host) override;
    void detached() override;

    // Output kept for tests: at most this many samples (older ones are dropped).
    static constexpr size_t kCaptureLimit = 48000 * 2 * 30;

private:
    platform::usb::Speed runningSpeed() const;
    uint32_t slotsPerFrame() const;
    uint64_t slotOf(uint64_t frame, uint32_t microframe) const;
    platform::usb::ControlResult vendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& s,
                                               std::span<uint8_t> data);
    // With m_ held:
    platform::usb::ControlResult operatingSystemRequest(uint16_t index, bool in, std::span<uint8_t> data);
    platform::usb::ControlResult bootLoaderRequest(uint16_t index, bool in, std::span<uint8_t> data);
    platform::usb::ControlResult statusBlock(std::span<uint8_t> data) const;
    void restart(Mode mode);
    void unplug();
    void restartClock(uint64_t frame);
    void receiveMidi(MidiPath path, std::span<const uint8_t> data);
    uint64_t firstSampleLocked(uint64_t frame, uint32_t microframe) const;
    // The input signal runs the time-stamp clock (stamped MIDI waits for its sample).
    bool clocked() const { return config_.inputSignal != InputSignal::Ramp; }
    // With m_ held: what the parts play, in voice mode.
    void playLocked(MidiPath path, const TimestampClock::Event& e);

    const UnitConfig config_;
    std::shared_ptr<MidiBrain> brain_;
    std::shared_ptr<Hardware> hardware_;

    mutable std::mutex m_;
    platform::usb::DeviceHost* host_ = nullptr;
    // The speed the port gives it, read without m_: descriptors are also asked for from outside the
    // bus while the unit may be leaving, when host_ may already be gone.
    std::atomic<platform::usb::Speed> hostSpeed_;
    uint8_t configValue_ = 0;
    uint8_t alternates_[5] = {};
    uint32_t rate_ = 44100;
    uint8_t controlValue_ = 0;
    // Input clock: slot and sample count at the last (re)start.
    uint64_t clockBaseSlot_ = 0;
    uint64_t clockBaseSample_ = 0;
    uint64_t lastFrame_ = 0;
    // Output capture.
    std::deque<int32_t> captured_;
    std::deque<PacketRecord> records_;
    void record(const PacketRecord& r);
    size_t capturedPackets_ = 0;
    // MIDI.
    std::vector<uint8_t> partialIn_[2]; // bytes of an unfinished packet from the host, per path
    std::deque<uint8_t> toHost_[2];     // packets waiting for the host, per path
    std::vector<UsbMidiEncoder> encoders_[2];
    // Older flash read channel.
    uint8_t readData_[16] = {};
    bool readReady_ = false;
    BootLoader bootLoader_;
    TimestampClock clock_;
    VoiceRenderer voices_;
    std::vector<double> rendered_;
    bool rebooting_ = false;
    std::atomic<bool> unplugged_{false};
};

} // namespace sim
