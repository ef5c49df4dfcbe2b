/*
 * Simulates the synthesizer as a USB device: it answers control requests, makes audio input
 * packets, captures audio output and carries MIDI between the host and a brain. A sample clock
 * derived from the bus frame number ties these together, since input packet sizes, event times and
 * rendered voices are counted in its samples. The mutex m_ is not recursive: record, restartClock,
 * restart, the Locked methods and the handlers behind vendorRequest expect it held, and the brain
 * is called after it is released. A reboot hands the host a twin object sharing brain and
 * hardware.
 */
#include "sim/Synthesizer.h"

#include "sim/FactoryData.h"
#include "sim/TestSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

using platform::usb::ControlResult;
using platform::usb::Speed;

namespace {

UnitConfig withDefaults(UnitConfig c) {
    if (c.serial.empty()) c.serial = defaultSerial(c.model, 1);
    if (c.serial.size() > 11) c.serial.resize(11);
    return c;
}

constexpr size_t kToHostLimit = 1 << 20;
constexpr auto kRebootLeaves = std::chrono::milliseconds(20);
constexpr auto kRebootAbsent = std::chrono::milliseconds(300);

size_t pathIndex(MidiPath p) {
    return p == MidiPath::DataPipe ? 0 : 1;
}

} // namespace

namespace {
// Used when the caller brings no hardware. A twin must be given the existing one instead, or it
// would lose what has been written to the flash.
std::shared_ptr<Hardware> newUnit(const UnitConfig& config) {
    auto hardware = std::make_shared<Hardware>();
    programFactoryFlash(hardware->flash(), config);
    return hardware;
}
} // namespace

// Later initialisers read config_ and hardware_, so the class must declare those two ahead of the
// members that use them. A null brain becomes a RecordingBrain and null hardware a freshly
// programmed unit.
Synthesizer::Synthesizer(UnitConfig config, std::shared_ptr<MidiBrain> brain,
                         std::shared_ptr<Hardware> hardware)
    : config_(withDefaults(std::move(config))),
      brain_(brain ? std::move(brain) : std::make_shared<RecordingBrain>()),
      hardware_(hardware ? std::move(hardware) : newUnit(config_)), hostSpeed_(config_.speed),
      bootLoader_(*hardware_, config_.bootLoaderVersion),
      voices_(config_.model == Model::Brio ? VoiceRenderer::Outputs::Compact : VoiceRenderer::Outputs::Full) {
    for (auto& e : encoders_)
        for (uint8_t cable = 0; cable < 16; ++cable)
            e.emplace_back(cable);
}

Synthesizer::~Synthesizer() = default;

// The same unit in another mode. Flash, faults and the command count carry over with the shared
// hardware, while alternate settings, queues and a pending flash read start afresh in the new
// object.
std::shared_ptr<Synthesizer> Synthesizer::makeTwin(Mode mode) const {
    UnitConfig c = config_;
    c.mode = mode;
    return std::make_shared<Synthesizer>(c, brain_, hardware_);
}

// Atomic instead of guarded by m_, because it is read both with the mutex held, as in
// firstSampleLocked, and without it, as in isochIn.
Speed Synthesizer::runningSpeed() const {
    return hostSpeed_.load(std::memory_order_acquire);
}
uint32_t Synthesizer::slotsPerFrame() const {
    return runningSpeed() == Speed::High ? 8 : 1;
}

uint32_t Synthesizer::sampleRate() const {
    std::lock_guard<std::mutex> lk(m_);
    return rate_;
}

uint8_t Synthesizer::alternateSetting(uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lk(m_);
    return interfaceNumber < 5 ? alternates_[interfaceNumber] : 0;
}

uint8_t Synthesizer::configurationValue() const {
    std::lock_guard<std::mutex> lk(m_);
    return configValue_;
}

uint8_t Synthesizer::controlValue() const {
    std::lock_guard<std::mutex> lk(m_);
    return controlValue_;
}

std::vector<int32_t> Synthesizer::capturedOutput() const {
    std::lock_guard<std::mutex> lk(m_);
    return std::vector<int32_t>(captured_.begin(), captured_.end());
}

size_t Synthesizer::capturedOutputPackets() const {
    std::lock_guard<std::mutex> lk(m_);
    return capturedPackets_;
}

// Also empties the packet records, those of input packets included.
void Synthesizer::clearCapturedOutput() {
    std::lock_guard<std::mutex> lk(m_);
    captured_.clear();
    capturedPackets_ = 0;
    records_.clear();
}

std::vector<Synthesizer::PacketRecord> Synthesizer::packetRecords() const {
    std::lock_guard<std::mutex> lk(m_);
    return std::vector<PacketRecord>(records_.begin(), records_.end());
}

void Synthesizer::record(const PacketRecord& r) {
    records_.push_back(r);
    while (records_.size() > kRecordLimit)
        records_.pop_front();
}

// Numbers the bus's time slots in one sequence: at high speed, frame 10 and microframe 3 make slot
// 83. At full speed a slot is a whole frame.
uint64_t Synthesizer::slotOf(uint64_t frame, uint32_t microframe) const {
    return frame * slotsPerFrame() + microframe;
}

uint64_t Synthesizer::firstSampleOfSlot(uint64_t frame, uint32_t microframe) const {
    std::lock_guard<std::mutex> lk(m_);
    return firstSampleLocked(frame, microframe);
}

// Before the base slot the result stays at the base sample, so slots ahead of a restart begin and
// end on the same number and their input packets are empty. The last argument to samplesBeforeSlot
// is the slots in a second, 1000 or 8000.
uint64_t Synthesizer::firstSampleLocked(uint64_t frame, uint32_t microframe) const {
    const uint64_t slot = slotOf(frame, microframe);
    if (slot < clockBaseSlot_) return clockBaseSample_;
    return clockBaseSample_ +
           samplesBeforeSlot(slot - clockBaseSlot_, rate_, config_.clockOffsetPpm, 1000 * slotsPerFrame());
}

// The input signal starts again from its first sample at the next frame.
void Synthesizer::restartClock(uint64_t frame) {
    clockBaseSlot_ = slotOf(frame + 1, 0);
    clockBaseSample_ = 0;
}

// ---- Descriptors ----

USB_DEVICE_DESCRIPTOR Synthesizer::deviceDescriptor() const {
    return synthDeviceDescriptor(config_);
}

// Only index 0 exists, as the device descriptor announces one configuration. Its packet sizes
// follow the running speed.
std::vector<uint8_t> Synthesizer::configurationDescriptor(uint8_t index) const {
    if (index != 0) return {};
    return synthConfigurationDescriptor(config_, runningSpeed());
}

std::vector<uint8_t> Synthesizer::stringDescriptor(uint8_t index, uint16_t) const {
    return synthStringDescriptor(config_, index);
}

// ---- Control requests ----

ControlResult Synthesizer::control(const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) {
    const uint8_t type = s.bmRequestType & 0x60;
    const uint8_t recipient = s.bmRequestType & 0x1F;
    const bool in = (s.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
    if (unplugged_) return ControlResult::stall();
    if (type == BMREQUEST_VENDOR) {
        if (recipient != BMREQUEST_TO_INTERFACE) return ControlResult::stall();
        // Only host writes to the command index reach countCommand, in either mode. When it
        // returns true, the unit leaves before the command is logged or carried out. unplug locks
        // m_, so it must not be held here.
        if (!in && s.wIndex == kIndexCommand && hardware_->countCommand()) {
            unplug();
            return ControlResult::stall();
        }
        // Writes are logged before they are judged, so the log also holds those that vendorRequest
        // refuses.
        if (!in)
            hardware_->log({platform::Clock::get().nowNs(), config_.mode, s.wIndex,
                            std::vector<uint8_t>(data.begin(), data.end())});
        return vendorRequest(s, data);
    }
    if (type != BMREQUEST_CLASS || config_.mode != Mode::Normal) return ControlResult::stall();
    // Sampling frequency of the streaming endpoints; both share the unit's one clock.
    const bool toStream = recipient == BMREQUEST_TO_ENDPOINT &&
                          (s.wIndex == kEndpointAudioIn || s.wIndex == kEndpointAudioOut) &&
                          s.wValue == usbaudio::SAMPLING_FREQ_CONTROL << 8;
    if (!toStream || data.size() < 3) return ControlResult::stall();
    std::lock_guard<std::mutex> lk(m_);
    if (!in && s.bRequest == usbaudio::SET_CUR) {
        // Three bytes, low byte first: 44 AC 00 gives 44100. A rate outside kRates stalls and
        // leaves the old one in place.
        const uint32_t rate = data[0] | data[1] << 8 | data[2] << 16;
        if (std::find(std::begin(kRates), std::end(kRates), rate) == std::end(kRates))
            return ControlResult::stall();
        // Only a real change restarts the clock. Setting the rate already in use must not throw a
        // running stream back to sample 0.
        if (rate != rate_) {
            rate_ = rate;
            restartClock(lastFrame_);
        }
        return ControlResult::ok(3);
    }
    if (in && s.bRequest == usbaudio::GET_CUR) {
        data[0] = static_cast<uint8_t>(rate_);
        data[1] = static_cast<uint8_t>(rate_ >> 8);
        data[2] = static_cast<uint8_t>(rate_ >> 16);
        return ControlResult::ok(3);
    }
    return ControlResult::stall();
}

// Requests both modes answer; the rest go to the running mode.
ControlResult Synthesizer::vendorRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& s, std::span<uint8_t> data) {
    const bool in = (s.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
    if (s.bRequest != (in ? kRequestIn : kRequestOut)) return ControlResult::stall();
    // Held until the answer is ready, because the handlers below and restart use shared state
    // without locking it themselves.
    std::lock_guard<std::mutex> lk(m_);
    if (in && s.wIndex == kIndexStatusBlock) return statusBlock(data);
    // Leads to the boot loader from either mode. With the rebootIgnored fault the write still
    // succeeds, so the host can notice only by the unit staying on the bus.
    if (!in && s.wIndex == kIndexReboot) {
        if (data.size() != 1 || data[0] != 0x55) return ControlResult::stall();
        if (!hardware_->faults().rebootIgnored) restart(Mode::BootLoader);
        return ControlResult::ok(1);
    }
    if (!in && s.wIndex == kIndexControlValue) {
        if (data.size() != 1) return ControlResult::stall();
        controlValue_ = data[0];
        return ControlResult::ok(1);
    }
    return config_.mode == Mode::Normal ? operatingSystemRequest(s.wIndex, in, data)
                                        : bootLoaderRequest(s.wIndex, in, data);
}

// Reading flash takes three steps: write the address, poll the status, fetch the block. The flash
// is read in the first step, so the status is 16 from then on, and the block can be fetched
// repeatedly until another address replaces it.
ControlResult Synthesizer::operatingSystemRequest(uint16_t index, bool in, std::span<uint8_t> data) {
    if (!in && index == kIndexReadRequest) {
        if (data.size() != 3) return ControlResult::stall();
        // data[0] is the bank; the offset follows, high byte first, with its top bit ignored: 02
        // 81 20 means bank 2, offset 0x0120. A block crossing the end of the bank stalls and the
        // earlier block stays available.
        const uint32_t offset = (data[1] << 8 | data[2]) & 0x7FFF;
        if (offset + sizeof readData_ > Flash::kBankSize) return ControlResult::stall();
        hardware_->flash().read(data[0] * Flash::kBankSize + offset, readData_);
        readReady_ = true;
        return ControlResult::ok(3);
    }
    if (in && index == kIndexReadStatus && !data.empty()) {
        data[0] = readReady_ ? 16 : 0;
        return ControlResult::ok(1);
    }
    if (in && index == kIndexReadData && readReady_) {
        const size_t cut = std::min(sizeof readData_, data.size());
        if (cut) std::memcpy(data.data(), readData_, cut); // a request without data has no buffer
        return ControlResult::ok(static_cast<uint32_t>(cut));
    }
    return ControlResult::stall();
}

ControlResult Synthesizer::bootLoaderRequest(uint16_t index, bool in, std::span<uint8_t> data) {
    if (!in && index == kIndexCommand) {
        const BootLoader::Outcome outcome = bootLoader_.command(data);
        if (outcome.restart) restart(*outcome.restart);
        return outcome.result;
    }
    if (in && index == kIndexReply) return bootLoader_.readReply(data);
    return ControlResult::stall();
}

// Byte 0 is 0x01, or 0xFF under the statusNeverReady fault. The boot loader marks itself in byte
// 15, so a read shorter than 16 bytes does not show the mode.
ControlResult Synthesizer::statusBlock(std::span<uint8_t> data) const {
    uint8_t status[16] = {};
    status[0] = hardware_->faults().statusNeverReady ? 0xFF : 0x01;
    if (config_.mode == Mode::BootLoader) status[15] = kStatusBootLoader;
    const size_t cut = std::min(sizeof status, data.size());
    if (cut) std::memcpy(data.data(), status, cut); // a request without data has no buffer
    return ControlResult::ok(static_cast<uint32_t>(cut));
}

// The cable is pulled: the unit answers nothing more and leaves the bus.
void Synthesizer::unplug() {
    // Set before waiting for m_, so that control requests arriving meanwhile already stall.
    unplugged_ = true;
    std::lock_guard<std::mutex> lk(m_);
    if (host_) host_->requestDisconnect(std::chrono::nanoseconds(0));
}

// The unit leaves the bus and comes back in `mode`; once per identity.
void Synthesizer::restart(Mode mode) {
    // rebooting_ is set only when there is a host to ask, so a request made while detached does
    // not use up the one restart. The twin has its own flag.
    if (!rebooting_ && host_) {
        rebooting_ = true;
        host_->requestReenumeration(makeTwin(mode), kRebootLeaves, kRebootAbsent);
    }
}

// ---- Configuration ----

void Synthesizer::configurationSelected(uint8_t value) {
    std::lock_guard<std::mutex> lk(m_);
    configValue_ = value;
    // Selecting a configuration puts each interface back to setting 0, as USB requires.
    std::fill(std::begin(alternates_), std::end(alternates_), 0);
}

void Synthesizer::alternateSelected(uint8_t interfaceNumber, uint8_t alternateSetting, uint64_t frame) {
    std::lock_guard<std::mutex> lk(m_);
    if (interfaceNumber >= 5) return;
    alternates_[interfaceNumber] = alternateSetting;
    // Only opening the input restarts the clock; closing it or switching the output leaves the
    // sample count running.
    if (interfaceNumber == kInterfaceAudioIn && alternateSetting != 0) restartClock(frame);
}

void Synthesizer::frameStarted(uint64_t frame) {
    std::vector<TimestampClock::Event> due;
    {
        std::lock_guard<std::mutex> lk(m_);
        lastFrame_ = frame;
        // Everything due within this frame goes now, before its packets are made: a note-on due
        // mid-frame must sound from its own sample, not from the next frame on.
        if (clocked()) {
            const uint64_t next = firstSampleLocked(frame + 1, 0);
            // release is given the last sample of this frame: if the next frame begins at sample
            // 96, that is 95. The test keeps 0 - 1 from wrapping to a huge number while the clock
            // stands at 0.
            clock_.release(next > 0 ? next - 1 : 0, due);
            for (auto& e : due)
                playLocked(MidiPath::DataPipe, e);
        }
    }
    // Called without m_, because a brain that answers at once through sendToHost would lock it a
    // second time and hang.
    for (auto& e : due)
        brain_->received(MidiPath::DataPipe, e.cable, std::span<const uint8_t>(e.bytes, e.n));
}

TimestampClock Synthesizer::timestampClock() const {
    std::lock_guard<std::mutex> lk(m_);
    return clock_;
}

VoiceRenderer::Part Synthesizer::voicePart(int p) const {
    std::lock_guard<std::mutex> lk(m_);
    return voices_.part(std::clamp(p, 0, VoiceRenderer::kParts - 1));
}

uint64_t Synthesizer::currentInputSample() const {
    std::lock_guard<std::mutex> lk(m_);
    return firstSampleLocked(lastFrame_ + 1, 0);
}

void Synthesizer::attached(platform::usb::DeviceHost* host) {
    {
        std::lock_guard<std::mutex> lk(m_);
        host_ = host;
        hostSpeed_.store(host ? host->speed() : config_.speed, std::memory_order_release);
    }
    brain_->attached(this);
}

void Synthesizer::detached() {
    {
        std::lock_guard<std::mutex> lk(m_);
        host_ = nullptr;
        hostSpeed_.store(config_.speed, std::memory_order_release);
    }
    brain_->attached(nullptr);
}

// ---- Audio ----

size_t Synthesizer::isochIn(uint8_t endpoint, uint64_t frame, uint32_t microframe, std::span<uint8_t> buf) {
    if (endpoint != kEndpointAudioIn) return 0;
    const uint8_t bits = bitsOfAlternate(alternateSetting(kInterfaceAudioIn));
    if (!bits) return 0;
    const size_t bytes = bits / 8;
    const size_t frameBytes = bytes * kInputChannels;
    // The packet runs up to the first sample of the next slot, which after the last microframe
    // lies in the next frame. Consecutive packets thus join without gap or overlap as long as the
    // buffer is large enough. From sample 480 to 528 makes 48 samples, or 864 bytes at 24 bits.
    const uint64_t first = firstSampleOfSlot(frame, microframe);
    const uint64_t next = microframe + 1 < slotsPerFrame() ? firstSampleOfSlot(frame, microframe + 1)
                                                           : firstSampleOfSlot(frame + 1, 0);
    const size_t n = std::min<size_t>(next - first, buf.size() / frameBytes);
    {
        std::lock_guard<std::mutex> lk(m_);
        record({true, slotOf(frame, microframe), first, static_cast<uint32_t>(n)});
    }
    uint8_t* out = buf.data();
    // Locking has to wait until here, since alternateSetting, firstSampleOfSlot and the block
    // above take m_ themselves. Once taken, the lock lasts until the return, so the clock's state
    // stays the same for the whole packet.
    std::unique_lock<std::mutex> clockLock(m_, std::defer_lock);
    const bool voice = config_.inputSignal == InputSignal::Voice;
    if (clocked()) {
        clockLock.lock();
        clock_.packetStarts(first);
    }
    if (voice) {
        rendered_.resize(n * kInputChannels);
        voices_.render(first, n, rate_, rendered_);
    }
    auto voiceSample = [&](uint32_t c, size_t i) {
        if ((c == 4 || c == 5) && clock_.spikeAt() == first + i) return TimestampClock::kSpike;
        // Clamping keeps the scaled value within 32 bits: 1.0 gives 2147483647 and 0.5 gives
        // 1073741824.
        const double x = std::clamp(rendered_[i * kInputChannels + c], -1.0, 1.0);
        return static_cast<int32_t>(std::lround(x * 2147483647.0));
    };
    for (size_t i = 0; i < n; ++i) {
        for (uint32_t c = 0; c < kInputChannels; ++c) {
            const uint32_t v = voice       ? static_cast<uint32_t>(voiceSample(c, i))
                               : clocked() ? static_cast<uint32_t>(clock_.sample(c, first + i, rate_))
                                           : TestSignal::sample32(c, first + i);
            // Keeps the top bytes of the 32-bit sample, low byte first: 0x12345678 goes out as 56
            // 34 12 at 24 bits and as 34 12 at 16.
            for (size_t b = 0; b < bytes; ++b)
                *out++ = static_cast<uint8_t>(v >> (32 - 8 * bytes + 8 * b));
        }
    }
    return n * frameBytes;
}

void Synthesizer::isochOut(uint8_t endpoint, uint64_t frame, uint32_t microframe,
                           std::span<const uint8_t> data) {
    if (endpoint != kEndpointAudioOut) return;
    std::lock_guard<std::mutex> lk(m_);
    const uint8_t bits = bitsOfAlternate(alternates_[kInterfaceAudioOut]);
    if (!bits) return;
    const size_t bytes = bits / 8;
    const size_t frameBytes = bytes * kOutputChannels;
    const size_t frames = data.size() / frameBytes;
    for (size_t i = 0; i < frames * kOutputChannels; ++i) {
        uint32_t v = 0;
        // Reverses the packing of isochIn: 56 34 12 becomes 0x12345600. With samples at the top of
        // the word, the sign bit is in place and both widths share one scale.
        for (size_t b = 0; b < bytes; ++b)
            v |= static_cast<uint32_t>(data[i * bytes + b]) << (32 - 8 * bytes + 8 * b);
        captured_.push_back(static_cast<int32_t>(v));
    }
    while (captured_.size() > kCaptureLimit)
        captured_.pop_front();
    ++capturedPackets_;
    record({false, slotOf(frame, microframe), 0, static_cast<uint32_t>(frames)});
}

// ---- MIDI ----

void Synthesizer::receiveMidi(MidiPath path, std::span<const uint8_t> data) {
    using Event = TimestampClock::Event;
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> lk(m_);
        // Data may end inside a four-byte MIDI packet; the rest waits here, separately for each
        // path. Of 6 bytes, 4 are used and 2 stay for the next call.
        auto& partial = partialIn_[pathIndex(path)];
        partial.insert(partial.end(), data.begin(), data.end());
        const bool stamped = path == MidiPath::DataPipe && clocked();
        const uint64_t now = firstSampleLocked(lastFrame_ + 1, 0);
        size_t pos = 0;
        for (; pos + 4 <= partial.size(); pos += 4) {
            // The first byte holds the cable in its high half and the code index in its low half:
            // 29 90 3C 64 is cable 2, code 9, a note-on.
            const uint8_t* p = partial.data() + pos;
            const uint8_t cin = p[0] & 0x0F;
            const size_t n = usbMidiPayloadLength(cin);
            if (!n) continue;
            const Event e{static_cast<uint8_t>(p[0] >> 4), {p[1], p[2], p[3]}, n, cin, now};
            if (stamped)
                clock_.receive(e, now, events);
            else if (!(path == MidiPath::DataPipe && e.cable == 5 && cin == 3 && p[1] == 0xF5))
                events.push_back(e); // a time stamp is the unit's own, never its brain's
        }
        partial.erase(partial.begin(), partial.begin() + pos);
        for (auto& e : events)
            playLocked(path, e);
    }
    // The brain comes last and without m_, for the same reason as in frameStarted.
    for (auto& e : events)
        brain_->received(path, e.cable, std::span<const uint8_t>(e.bytes, e.n));
}

void Synthesizer::playLocked(MidiPath path, const TimestampClock::Event& e) {
    if (config_.inputSignal != InputSignal::Voice) return;
    // The host's cables of the data pipe (ordinary, long system-exclusive, stamped) and every cable
    // of the MIDI interface reach the parts.
    const bool data = path == MidiPath::DataPipe;
    if (data && e.cable != 2 && e.cable != 3 && e.cable != 5) return;
    // Adding 8 keeps the MIDI interface apart from equal cable numbers of the data pipe. Its
    // cables fold in eights: cables 1 and 9 both arrive as 9.
    voices_.receive((data ? 0u : 8u) + (e.cable & 7u), std::span<const uint8_t>(e.bytes, e.n), e.at);
}

bool Synthesizer::packetOut(uint8_t endpoint, std::span<const uint8_t> data) {
    // The boot loader accepts the data and drops it, as happens in normal mode for an endpoint not
    // listed below.
    if (config_.mode != Mode::Normal) return true;
    if (endpoint == kEndpointDataOut)
        receiveMidi(MidiPath::DataPipe, data);
    else if (endpoint == kEndpointMidiOut)
        receiveMidi(MidiPath::MidiInterface, data);
    return true;
}

std::optional<size_t> Synthesizer::packetIn(uint8_t endpoint, std::span<uint8_t> buf) {
    const size_t index = endpoint == kEndpointDataIn ? 0 : endpoint == kEndpointMidiIn ? 1 : 2;
    if (index > 1) return std::nullopt;
    std::lock_guard<std::mutex> lk(m_);
    auto& q = toHost_[index];
    // Only whole four-byte packets leave: with 20 bytes queued and room for 18, 16 go. An empty
    // queue or a buffer under four bytes gives nullopt, not an empty packet.
    const size_t n = std::min(q.size(), buf.size()) / 4 * 4;
    if (n == 0) return std::nullopt;
    std::copy_n(q.begin(), n, buf.begin());
    q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

// Sends by the data pipe, not the MIDI interface. A packet that would pass the limit is dropped
// whole, so the queue stays a multiple of four bytes and the host keeps finding packet boundaries.
void Synthesizer::sendToHost(uint8_t cable, std::span<const uint8_t> bytes) {
    std::vector<UsbMidiPacket> packets;
    std::lock_guard<std::mutex> lk(m_);
    encoders_[0][cable & 0x0F].encode(bytes, packets);
    auto& q = toHost_[0];
    for (auto& p : packets)
        if (q.size() + 4 <= kToHostLimit) q.insert(q.end(), p.begin(), p.end());
}

// Takes a packet already in USB-MIDI form, so no encoder is involved and the cable is the one in
// its first byte. The pointer must lead to four readable bytes.
void Synthesizer::sendPacketToHost(const uint8_t packet[4]) {
    std::lock_guard<std::mutex> lk(m_);
    auto& q = toHost_[0];
    if (q.size() + 4 <= kToHostLimit) q.insert(q.end(), packet, packet + 4);
}

// Counts bytes, four for each waiting packet.
size_t Synthesizer::pendingToHost(MidiPath path) const {
    std::lock_guard<std::mutex> lk(m_);
    return toHost_[pathIndex(path)].size();
}

} // namespace sim
