// Other makers' device features on the device object: the requests of the device support, the
// input selector and digital lock of vendor-protocol devices, the TEAC US-3xx switches, mixer,
// stereo-mix register, user flash and output mixer, and the WM8776 codec registers.
#include "driver/core/Trace.h"
#include "driver/devices/DeviceTables.h"
#include "driver/devices/Us366OutputMixer.h"
#include "driver/stream/HVDevice.h"

#include <algorithm>
#include <cstring>

namespace {
// One request number serves two registers: index 0 is the selector byte and index 1 the TEAC
// switch byte. Reads return one data byte, while a selector write carries its byte in the value
// field and has no data stage.
constexpr uint8_t kSelectorRequest = 0x49;
constexpr uint8_t kStereoMixRequest = 0x54;
constexpr uint8_t kUserFlashRequest = 0x55;
// The only address the flash methods accept. Divided by the page size it gives page 124, so the
// four pages are 124 to 127.
constexpr uint32_t kUserFlashAddress = 0xF800;
constexpr uint32_t kFlashPage = 512;
constexpr uint32_t kFlashPages = 4;
// Offset of the read-back area in the caller's block. The block starts with a 4-byte address, then
// 2048 bytes to write, then 2048 bytes read back, so the caller must supply at least 4100 bytes.
constexpr uint32_t kFlashReadBack = 4 + kFlashPages * kFlashPage; // 2052
constexpr int kLockTries = 20;

// Output peaks of client samples (24-bit, right-justified) on the scale of the direct path's peaks,
// which meters left-justified samples.
void updateClientPeaks(const int32_t* samples, uint32_t channels, uint32_t frames, uint32_t* peaks) {
    channels = std::min<uint32_t>(channels, 32);
    for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c) {
            const int64_t v = samples[static_cast<size_t>(f) * channels + c];
            // The 64-bit type is needed because the most negative 24-bit sample, -8388608, scales
            // to 2147483648, which does not fit a signed 32-bit value. The factor 256 moves a
            // 24-bit sample to the top of 32 bits: 0x400000 becomes 0x40000000.
            const int64_t magnitude = std::min<int64_t>((v < 0 ? -v : v) * 256, UINT32_MAX);
            // A peak can only rise here; the values already in the array are the starting point.
            peaks[c] = std::max(peaks[c], static_cast<uint32_t>(magnitude));
        }
}

// Builds the value from single bytes, lowest first, so the pointer needs no alignment. The bytes
// 00 F8 00 00 give 0xF800.
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
} // namespace

// ---- Requests of the device support -------------------------------------------------------------

NTSTATUS HVDevice::controlRequest(uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                                  uint16_t value, uint16_t index, void* data, uint32_t& length,
                                  bool suspendStreaming, int32_t retries) {
    // The length is both input and output: callers pass the buffer size and then compare what
    // comes back with the size they need, because a short transfer can still report success.
    return mpOwner->deviceRequest(direction, type, recipient, request, value, index, data, length, suspendStreaming,
                                  retries, false);
}

// A hardware failure counts as gone only when its status is STATUS_DEVICE_NOT_CONNECTED. After any
// other failure the methods here still send their requests.
bool HVDevice::deviceGone() const {
    return mpOwner->isRemovalInProgress() || (mbDeviceHardwareFailure && mFailureStatus == STATUS_DEVICE_NOT_CONNECTED);
}

// The result is in units of 100 nanoseconds, so 10000000 is one second.
uint64_t HVDevice::systemTime() {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return static_cast<uint64_t>(now.QuadPart);
}

// Zero means that the device gave no usable answer, through a failed or a short transfer. Callers
// must test for it before comparing the result with a rate.
uint32_t HVDevice::readDeviceRate() {
    uint8_t bytes[3] = {};
    uint32_t length = sizeof bytes;
    if (!NT_SUCCESS(controlRequest(kIn, kClass, kToEndpoint, 0x81, 0x0100, 0, bytes, length, false, 2)) ||
        length != sizeof bytes)
        return 0;
    // The rate arrives as three bytes, lowest first: 80 BB 00 is 0x00BB80, or 48000.
    return bytes[0] | bytes[1] << 8 | static_cast<uint32_t>(bytes[2]) << 16;
}

// The output is assigned only on success, so after a failure the caller still holds its earlier
// reading.
bool HVDevice::readSelectorRegister(uint8_t& value) {
    uint8_t byte = 0;
    uint32_t length = 1;
    if (!NT_SUCCESS(controlRequest(kIn, kVendor, kToDevice, kSelectorRequest, 0, 0, &byte, length, false, 2)) ||
        length != 1)
        return false;
    value = byte;
    return true;
}

// ---- Input selector and digital lock --------------------------------------------------------------

bool HVDevice::updateInputSelector(int32_t* selector, bool force) {
    // Cleared first so that every early return below leaves a defined zero with the caller.
    if (selector) *selector = 0;
    // Having no selector counts as success, unlike the other early exits, which return false.
    if (inList(DeviceTables::noInputSelector())) return true;
    if (!us3xxReadSwitches()) return false;
    ClockSettings& clock = mSettings.header.clock;
    CurrentConfig& cfg = mSettings.header.config;
    const bool noClockSelection = mDeviceSpecific.noClockSelection != 0;
    clock.validate(noClockSelection);
    if (!isVendorProtocolDevice() && !inList(DeviceTables::inputSelectorExtra())) return false;
    // A running stream keeps its selector unless the caller forces the update. A suspended stream
    // does not block it.
    if (m_bStreamingStarted && !mbStreamingSuspended && !force) return false;
    if (deviceGone()) return false;

    uint8_t r = 0;
    bool lastOk = readSelectorRegister(r);
    // Two results are kept apart. lastOk follows the latest selector transfer and decides the
    // return value and whether r is used; anyFailed remembers every failure and keeps the clock
    // settings from being taken from r. If the write fails but the later read works, the method
    // returns true with a fresh r and leaves ClockSource alone.
    bool anyFailed = !lastOk;
    if (lastOk) {
        // The new byte starts from the current one so that bits not handled here go back
        // unchanged. Bit 0x02 is set for ClockSource 0 and clear otherwise: with r = 0x06 and
        // ClockSource 1, b becomes 0x04 before the device-specific bits are applied.
        uint8_t b = static_cast<uint8_t>(r & ~0x02);
        if (clock.ClockSource == 0) b |= 0x02;
        if (inList(DeviceTables::usb1ModeInSelector())) {
            b &= static_cast<uint8_t>(~0x01);
            if (clock.USB1Mode == 1) b |= 0x01;
        }
        switch (mUs3xxData.model) {
        case TeacModel::kUs366:
            b &= static_cast<uint8_t>(~0x18);
            // Stereo mix takes precedence over six-channel output, and at most one of the two bits
            // is set. Both were cleared above, so leaving both modes clears them on the device
            // too.
            b |= us3xxStereoMixMode() ? 0x10 : us3xx6ChannelOutMode() ? 0x08 : 0;
            break;
        case TeacModel::kUh7000:
        case TeacModel::kUs1200:
            b &= static_cast<uint8_t>(~0x18);
            // This is the same index bit that setStereoMixMode compares to detect a mode change.
            if (clock.UH7K_WINDEX & 0x40) b |= 0x10;
            break;
        case TeacModel::kUs322:
            // This model gets a fixed combination whatever the settings say, so a write follows
            // whenever the device reports anything else.
            b = static_cast<uint8_t>((b | 0x10) & ~0x08);
            break;
        default:
            break;
        }
        // An unchanged byte is not written, which also skips the pause and the second reading.
        if (b != r) {
            uint32_t none = 0;
            const NTSTATUS status = controlRequest(kOut, kVendor, kToDevice, kSelectorRequest, b, 0, nullptr, none,
                                                   false, 2);
            driverTrace("WRITE INPUT SELECT status:%08X data:%02X\n", static_cast<unsigned>(status), b);
            lastOk = NT_SUCCESS(status);
            anyFailed = anyFailed || !lastOk;
            if (lastOk) sleep(40);
            // The register is read again only when the device answers the rate request. Otherwise
            // r keeps the reading from before the write, and lastOk the result of the write.
            const bool rateRead = readDeviceRate() != 0;
            if (rateRead) {
                lastOk = readSelectorRegister(r);
                anyFailed = anyFailed || !lastOk;
            }
            readDeviceRate();
        }
    }
    // With r at zero the lock bit below reads as clear, and the caller receives 0 as the selector.
    if (!lastOk) r = 0;

    if (!anyFailed) {
        // The settings take over what the device reports, the reverse of the mapping used for the
        // write. The new value is validated again, as is USB1Mode below.
        clock.ClockSource = (r & 0x02) ? 0 : 1;
        clock.validate(noClockSelection);
        if (inList(DeviceTables::usb1ModeFromSelector())) {
            clock.USB1Mode = r & 0x01;
            clock.validate(noClockSelection);
        }
    }

    // The lock bit is ignored for devices that skip rate detection, and for listed devices while
    // they run on ClockSource 1. They then go through the unlocked path, which restores the
    // configured rate.
    bool locked = (r & 0x04) != 0;
    if (skipsDigitalRateDetection() || (inList(DeviceTables::noLockOnExternalClock()) && clock.ClockSource == 1))
        locked = false;
    // A measured rate of zero is the mark for no digital lock.
    if (!locked) clock.measuredRate = 0;
    // Each pass ends in one of three ways. No answer falls back to the configured rate and stops;
    // 192000 on a device without digital192k stores the configured rate and tries again; any other
    // rate is accepted. Readings of 192000, 192000 and 96000 give two waits and then 96000, while
    // twenty readings of 192000 leave the configured rate.
    for (int attempt = 0; locked && attempt < kLockTries; ++attempt) {
        const uint32_t measured = readDeviceRate();
        if (measured == 0) {
            clock.measuredRate = static_cast<uint32_t>(cfg.rate);
            break;
        }
        if (measured == 192000 && !mDeviceSpecific.digital192k) {
            driverTrace("failed to measure digital input samplerate\n");
            clock.measuredRate = static_cast<uint32_t>(cfg.rate);
            // No wait follows the last try, since no further reading would use it.
            if (attempt + 1 < kLockTries) sleep(10);
            continue;
        }
        driverTrace("digital locked at %d \n", static_cast<int>(measured));
        clock.measuredRate = measured;
        break;
    }

    if (selector) *selector = r;
    const uint32_t deviceRate = readDeviceRate();
    // The configured rate is imposed only without a digital lock, because a locked device follows
    // its input. If 48000 is configured and the device reports 44100, it is set back to 48000; a
    // reading of 0 changes nothing.
    if (deviceRate != 0 && !locked && deviceRate != static_cast<uint32_t>(cfg.rate)) {
        driverTrace("***** Device Frequency mismatch expected:%d current:%d ", cfg.rate, static_cast<int>(deviceRate));
        changeSampleRate(static_cast<uint32_t>(cfg.rate));
    }
    // Here the digital input decides the configuration, and the channel count halves at each rate
    // step: 44100 or 48000 gives 32 channels, 88200 or 96000 gives 16, and 192000 gives 8.
    if (locked && clock.measuredRate && inList(DeviceTables::digitalRateSetsChannels())) {
        cfg.rate = static_cast<int32_t>(clock.measuredRate);
        const int32_t channels = cfg.rate <= 48000 ? 32 : cfg.rate <= 96000 ? 16 : 8;
        cfg.inChannels = cfg.outChannels = channels;
    }
    return lastOk;
}

// ---- TEAC switches, mixer and registers -----------------------------------------------------------

void HVDevice::us3xxInitState() {
    // The model set here steers the rest: with kNone, us3xxReadSwitches succeeds without a request
    // and us3xxOutputMixerMode is false.
    mUs3xxData.init(teacModel(identity()));
    mUs3xx.initForDevice(identity(), settingsKey());
}

bool HVDevice::us3xxStereoMixMode() const {
    return mUs3xxData.isStereoMixMode(mSettings.header.clock.UH7K_WINDEX);
}

bool HVDevice::us3xx6ChannelOutMode() const {
    return mUs3xxData.is6ChannelOutMode();
}

// The result says only whether the device is still present. A failed switch read is not an error
// here, so updateInputSelector can go on with the last known switches.
bool HVDevice::us3xxReadSwitches() {
    if (mUs3xxData.model == TeacModel::kNone) return true;
    if (deviceGone()) return false;
    uint8_t byte = mUs3xxData.switches;
    uint32_t length = 1;
    // A failed or short read falls back to the stored switch byte, and the update below still runs
    // with it.
    if (!NT_SUCCESS(controlRequest(kIn, kVendor, kToDevice, kSelectorRequest, 0, 1, &byte, length, false, 2)) ||
        length != 1)
        byte = mUs3xxData.switches;
    us3xxUpdateSwitches(byte, false);
    return !deviceGone();
}

void HVDevice::us3xxUpdateSwitches(uint8_t switchByte, bool fromStream) {
    mUs3xxData.updateSwitches(switchByte, fromStream, mSettings.header.clock.UH7K_WINDEX, *this);
}

void HVDevice::us3xxBringMixerToDevice() {
    mUs3xx.bringToDevice(*this, us3xxStereoMixMode());
}

// The caller's block must hold a whole US3xx_UI. Copying through a local record means that it need
// not be aligned for that type.
NTSTATUS HVDevice::us3xxMixerEff_READ(void* block) {
    if (!block) return STATUS_INVALID_PARAMETER;
    US3xx_UI record;
    mUs3xx.read(record);
    std::memcpy(block, &record, sizeof record);
    return STATUS_SUCCESS;
}

NTSTATUS HVDevice::us3xxMixerEff_WRITE(void* block) {
    if (!block) return STATUS_INVALID_PARAMETER;
    US3xx_UI record;
    std::memcpy(&record, block, sizeof record);
    mUs3xx.write(*this, record);
    // The record is copied back after the write, so the caller receives it as mUs3xx.write left
    // it.
    std::memcpy(block, &record, sizeof record);
    return STATUS_SUCCESS;
}

void HVDevice::saveMixerBinaries() {
    mUs3xx.save(identity(), settingsKey());
}

NTSTATUS HVDevice::us3xxPanelState(PropertyCommand& c) {
    const CurrentConfig& cfg = mSettings.header.config;
    // The payload must have room for seven 32-bit words, 28 bytes. The panel value is cut to 16
    // bits first, so -1 is reported as 0x0000FFFF and not sign-extended.
    const uint32_t words[7] = {static_cast<uint16_t>(mUs3xxData.panelValue),
                               mUs3xxData.switches,
                               static_cast<uint32_t>(cfg.rate),
                               static_cast<uint32_t>(cfg.inChannels),
                               static_cast<uint32_t>(cfg.inBits),
                               static_cast<uint32_t>(cfg.outChannels),
                               static_cast<uint32_t>(cfg.outBits)};
    std::memcpy(c.payload, words, sizeof words);
    return STATUS_SUCCESS;
}

// The low half of the pair is the request's value and the high half its index: 0x00400005 gives
// value 0x0005 and index 0x0040. The result tells whether index bit 0x40 changed, not whether the
// transfer succeeded.
bool HVDevice::setStereoMixMode(uint32_t pair, bool force) {
    if (!inList(DeviceTables::stereoMixRegister())) return false;
    ClockSettings& clock = mSettings.header.clock;
    const auto value = static_cast<uint16_t>(pair), index = static_cast<uint16_t>(pair >> 16);
    // This must be worked out before the settings are overwritten below, or the comparison would
    // always find equal bits.
    const bool changed = ((clock.UH7K_WINDEX ^ index) & 0x40) != 0;
    if (changed) driverTrace("StereoMix <-> Multitrack changed\n");
    // The pair is stored whether or not the transfer succeeds, so sending the same pair again
    // takes force.
    if (value != clock.UH7K_WVALUE || index != clock.UH7K_WINDEX || force) {
        clock.UH7K_WVALUE = value;
        clock.UH7K_WINDEX = index;
        // Validation comes before the request because the request sends the stored fields, not the
        // caller's numbers.
        clock.validate(mDeviceSpecific.noClockSelection != 0);
        uint32_t none = 0;
        if (NT_SUCCESS(controlRequest(kOut, kVendor, kToDevice, kStereoMixRequest, clock.UH7K_WVALUE,
                                      clock.UH7K_WINDEX, nullptr, none, false, 2)))
            driverTrace("wValue :%04X wIndex:%04X\n", clock.UH7K_WVALUE, clock.UH7K_WINDEX);
    }
    // Only a switch between stereo mix and multitrack is announced and breaks a running stream. A
    // change in the value half alone leaves the stream running.
    if (changed) {
        stcNotify(kNotifyChannelModeChanged, 0);
        if (m_bStreamingStarted) irqlOnStreamBroken("US1200/UH7000 stereo mix mode");
    }
    return changed;
}

void HVDevice::applyStereoMixMode(uint16_t value, bool force) {
    // The current index is put back in the high half, so this call cannot switch the mode; it
    // changes the value half only.
    setStereoMixMode(value | static_cast<uint32_t>(mSettings.header.clock.UH7K_WINDEX) << 16, force);
}

// ---- UH-7000 user flash ---------------------------------------------------------------------------

namespace {

// Reads the four pages back; false at the first failed or short page.
bool readFlashPages(HVDevice& device, uint8_t* block, uint32_t firstPage) {
    // The page number travels in the request's index and each page lands in the second half of the
    // block. A failure stops the loop, so later pages of that half keep their old contents.
    // Callers suspend streaming first.
    for (uint32_t i = 0; i < kFlashPages; ++i) {
        uint8_t* page = block + kFlashReadBack + i * kFlashPage;
        uint32_t length = kFlashPage;
        const NTSTATUS status = device.controlRequest(DeviceRequestPort::kIn, DeviceRequestPort::kVendor,
                                                      DeviceRequestPort::kToDevice, kUserFlashRequest, 0,
                                                      static_cast<uint16_t>(firstPage + i), page, length, false, 2);
        driverTrace("...read from %08X %p %d\n", (firstPage + i) * kFlashPage, static_cast<void*>(page),
                    static_cast<int>(length));
        if (!NT_SUCCESS(status) || length != kFlashPage) {
            driverTrace("...read failed at %08X len:%08X\n", (firstPage + i) * kFlashPage, length);
            return false;
        }
    }
    return true;
}

} // namespace

// The address and device checks come before streaming is suspended, so a refused call leaves the
// stream untouched. After that every path reaches the restart at the end. Success needs every
// attempted page write and the whole read-back to go through, and the bytes read back stay in the
// block for the caller.
NTSTATUS HVDevice::writeUC3UserFlash(void* data) {
    auto* block = static_cast<uint8_t*>(data);
    if (!block || !inList(DeviceTables::uc3UserFlash())) return STATUS_UNSUCCESSFUL;
    const uint32_t address = get32(block);
    if (address != kUserFlashAddress) {
        driverTrace("+wrong address\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (!suspendStreaming()) return STATUS_UNSUCCESSFUL;
    const uint32_t firstPage = address / kFlashPage;
    uint32_t length = kFlashPage;
    const bool firstRead = NT_SUCCESS(controlRequest(kIn, kVendor, kToDevice, kUserFlashRequest, 0,
                                                     static_cast<uint16_t>(firstPage), block + kFlashReadBack,
                                                     length, false, 2));
    bool ok = true;
    for (uint32_t i = 0; i < kFlashPages; ++i) {
        uint8_t* page = block + 4 + i * kFlashPage;
        // Set anew for each page because the request takes the length by reference.
        uint32_t sent = kFlashPage;
        const NTSTATUS status = controlRequest(kOut, kVendor, kToDevice, kUserFlashRequest, 0,
                                               static_cast<uint16_t>(firstPage + i), page, sent, false, 2);
        driverTrace("...write at %08X %p\n", (firstPage + i) * kFlashPage, static_cast<void*>(page));
        sleep(10);
        if (!NT_SUCCESS(status)) {
            driverTrace("...write failed at %08X\n", (firstPage + i) * kFlashPage);
            ok = false;
            break;
        }
        // If the first read failed, the loop ends after one page and the result then depends on
        // the read-back below.
        if (!firstRead) break;
    }
    // This runs even after a failed write, so the block can show what the flash holds at that
    // point.
    if (!readFlashPages(*this, block, firstPage)) ok = false;
    startStream();
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Uses the same block layout as the write: the address is taken from the first four bytes, the
// pages go to offset 2052, and the area for data to be written is not touched.
NTSTATUS HVDevice::readUC3UserFlash(void* data) {
    auto* block = static_cast<uint8_t*>(data);
    if (!block || !inList(DeviceTables::uc3UserFlash())) return STATUS_UNSUCCESSFUL;
    const uint32_t address = get32(block);
    if (address != kUserFlashAddress) {
        driverTrace("+wrong address\n");
        return STATUS_UNSUCCESSFUL;
    }
    if (!suspendStreaming()) return STATUS_UNSUCCESSFUL;
    const bool ok = readFlashPages(*this, block, address / kFlashPage);
    startStream();
    return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- TEAC output mixer ----------------------------------------------------------------------------

void HVDevice::us366Mixer_2CH(const int32_t* samples, uint32_t frames, int32_t* mix) {
    if (mDeviceData.mOuts.mSWChannels != 2)
        driverTrace("HVDevice::us366Mixer_2CH mDeviceData.mOuts.mSWChannels is:%d\n", mDeviceData.mOuts.mSWChannels);
    // Peaks are taken from the client's samples before mixing, so the mixer settings do not affect
    // them. The scan is skipped while mLevelInfoExCount is zero.
    if (mLevelInfoExCount > 0) updateClientPeaks(samples, mDeviceData.mOuts.mSWChannels, frames, mPeakOut);
    us366Mix(2, samples, frames, mUs3xx.actual, mUs3xx.live.premixer, mix);
}

void HVDevice::us366Mixer_4CH(const int32_t* samples, uint32_t frames, int32_t* mix) {
    if (mDeviceData.mOuts.mSWChannels != 4)
        driverTrace("HVDevice::us366Mixer_4CH mDeviceData.mOuts.mSWChannels is:%d\n", mDeviceData.mOuts.mSWChannels);
    if (mLevelInfoExCount > 0) updateClientPeaks(samples, mDeviceData.mOuts.mSWChannels, frames, mPeakOut);
    us366Mix(4, samples, frames, mUs3xx.actual, mUs3xx.live.premixer, mix);
}

void HVDevice::us366Mixer_6CH(const int32_t* samples, uint32_t frames, int32_t* mix) {
    if (mDeviceData.mOuts.mSWChannels != 6)
        driverTrace("HVDevice::us366Mixer_6CH mDeviceData.mOuts.mSWChannels is:%d\n", mDeviceData.mOuts.mSWChannels);
    if (mLevelInfoExCount > 0) updateClientPeaks(samples, mDeviceData.mOuts.mSWChannels, frames, mPeakOut);
    us366Mix(6, samples, frames, mUs3xx.actual, mUs3xx.live.premixer, mix);
}

bool HVDevice::us3xxOutputMixerMode() const {
    return mUs3xxData.model != TeacModel::kNone && !us3xxStereoMixMode();
}

// Each chunk goes from the client buffer to the first scratch buffer, through the mixer into the
// second, and then through the encoder into the packet. If a buffer or the encoder is absent, the
// packet is left as it was.
void HVDevice::rtsProcessIsocOutWithUs366Mixer(uint8_t* packet, uint32_t frames, uint32_t position) {
    const DevIO& out = mDeviceData.mOuts;
    auto* client = static_cast<int32_t*>(mpOutScratch[0]);
    auto* mix = static_cast<int32_t*>(mpOutScratch[1]);
    if (!packet || !client || !mix || !mIsoOutEncoder) return;
    const uint32_t n = us366MixerChannels(out.mSWChannels);
    // A chunk fits the scratch buffers whatever the channel counts.
    const uint32_t widest = std::max({n, out.mSWChannels, out.hardwareChannels, 1u});
    // The scratch size in 32-bit samples is divided by the widest channel count to get whole
    // frames: 24576 bytes at 6 channels would hold 1024 frames. The lower bound of one frame keeps
    // the loop moving, and the 1 in the widest count prevents a division by zero.
    const uint32_t chunk = std::max(1u, std::min(out.framesPerChunk, kOutScratchBytes / 4 / widest));
    uint32_t offset = 0;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t count = std::min(chunk, frames - done);
        if (!readClientOutput(client, position + done, count)) {
            driverTrace("!pcFile || !pcFile->m_bIsFileReady\n");
            // One failed read silences the whole packet, including chunks already encoded, and not
            // just the remainder.
            std::memset(packet, 0, static_cast<size_t>(frames) * out.bytesPerFrame);
            return;
        }
        if (n == 2)
            us366Mixer_2CH(client, count, mix);
        else if (n == 4)
            us366Mixer_4CH(client, count, mix);
        else
            us366Mixer_6CH(client, count, mix);
        // The encoder counts samples rather than frames: 48 frames on 2 hardware channels are
        // passed as 96.
        const EncoderCall call{packet + offset, mix, static_cast<int32_t>(count * out.hardwareChannels)};
        mIsoOutEncoder(&call);
        offset += count * out.bytesPerFrame;
        done += count;
    }
}

// ---- WM8776 codec registers -----------------------------------------------------------------------

void HVDevice::WM8776LoadRegisters() {
    mWM8776.load(mDeviceSpecific.wm8776Count, identity());
}

void HVDevice::WM8776Write(int32_t codec, int32_t reg, int32_t value, bool rechoose) {
    // The write comes first and always happens; rechoose only decides whether an accepted value
    // also leads to a new choice of input postprocessor.
    if (mWM8776.write(codec, reg, value) && rechoose) chooseInputPostprocessor();
}

void HVDevice::WM8776SetDefault(int32_t codec, int32_t reg, int32_t value) {
    mWM8776.setDefault(codec, reg, value);
}

NTSTATUS HVDevice::WM8776Get(PropertyCommand& command) {
    return mWM8776.get(command);
}

NTSTATUS HVDevice::WM8776Set(PropertyCommand& command) {
    bool taken = false;
    const NTSTATUS status = mWM8776.set(command, taken);
    // The choice depends on taken and not on the status, so it is repeated whenever the cache
    // reports that it took the value.
    if (taken) chooseInputPostprocessor();
    return status;
}

void HVDevice::createRIAAFilters() {
    const CurrentConfig& cfg = mSettings.header.config;
    auto phono = [&](int32_t codec) {
        // The count is checked before the codec is accessed, so a device with one codec or none
        // simply gets no filter for the absent pair.
        if (codec >= mWM8776.count()) return false;
        const WM8776Cache::Codec& c = mWM8776.codec(codec);
        // A register value counts only once it has been loaded; until then the pair is treated as
        // not phono.
        return c.loaded[21] && (c.values[21] & 0x02);
    };
    const bool first = phono(0), second = phono(1);
    // A codec register set through a property command may change the choice while the input path
    // runs the filters: the same lock as that path.
    KIRQL old;
    // Acquiring the spin lock raises the processor to DISPATCH_LEVEL, so the filter choice made
    // under it must not wait or touch pageable memory. The old level is kept for the release.
    KeAcquireSpinLock(&mInLock, &old);
    chooseRIAAFilters(mRiaaFilters, static_cast<uint32_t>(cfg.rate), cfg.inChannels, first, second);
    KeReleaseSpinLock(&mInLock, old);
    for (int i = 0; i < 2; ++i)
        mInputFilters[i] = reinterpret_cast<void*>(mRiaaFilters.function[i]);
    if (mRiaaFilters.function[0]) driverTrace("RIAA filter channel 1+2\n");
    if (mRiaaFilters.function[1]) driverTrace("RIAA filter channel 3+4\n");
}
