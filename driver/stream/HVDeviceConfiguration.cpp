// Configuration completion: stream layout, converters and input post-processing for the chosen
// format, the device mixer, the sample rate sent to the endpoints, stream start set-up, and
// changes of the stream configuration by clients.
#include "driver/core/Pool.h"
#include "driver/core/Registry.h"
#include "driver/core/Trace.h"
#include "driver/devices/DeviceTables.h"
#include "driver/stream/HVDevice.h"

#include <cstring>

namespace {

// Gives the byte that writeRateRegister sends for a rate. Zero means the rate has no code, and
// both callers then skip the write, so a change to 96000 leaves the register as it was.
uint8_t rateRegisterCode(uint32_t rate) {
    switch (rate) {
    case 32000:
        return 0xC2;
    case 44100:
        return 0xC1;
    case 48000:
        return 0xC0;
    default:
        return 0;
    }
}

// Largest sample count planned for one packet, a little above what one millisecond carries: 48000
// Hz makes 48 samples per millisecond and gets 50, 192000 Hz makes 192 and gets 196. The margin
// lets a packet carry extra samples when the two clocks drift. An unlisted rate gives 0, which
// setPacketSize turns into a size of 0.
uint32_t samplesPerPacket(uint32_t rate) {
    switch (rate) {
    case 32000:
        return 34;
    case 44100:
        return 46;
    case 48000:
        return 50;
    case 64000:
        return 66;
    case 88200:
        return 90;
    case 96000:
        return 98;
    case 128000:
        return 132;
    case 176400:
        return 180;
    case 192000:
        return 196;
    default:
        return 0;
    }
}

bool sameConfig(const CurrentConfig& a, const CurrentConfig& b) {
    return a.rate == b.rate && a.inChannels == b.inChannels && a.outChannels == b.outChannels &&
           a.inBits == b.inBits && a.outBits == b.outBits && a.configuration == b.configuration;
}

} // namespace

// Brings the driver's state and the device into line with the configuration just selected. The
// steps depend on order: channel counts are set before the converters are chosen, pools and
// request blocks are created after that, and streaming resumes last. With mbDeviceHardwareFailure
// set it stops early, so nothing below is set up and a suspended stream stays suspended.
void HVDevice::configurationDone(CCHAR stackSize) {
    CurrentConfig& cfg = mSettings.header.config;
    // Zero means that no digital rate has been measured. A value left from the previous
    // configuration would make chooseInputPostprocessor keep the digital inputs open and could
    // override the rate in setCurrentConfig.
    mSettings.header.clock.measuredRate = 0;
    driverTrace("HVDevice::configurationDone\n");
    updateInputSelector(nullptr, 0);
    writeDigitalOutSelector();
    mbFirstConfiguration = false;
    if (mbDeviceHardwareFailure) return;

    WM8776LoadRegisters();
    selectZeroBandwidthAlternates();
    driverTrace("HVDevice::configurationDone in:%d/%d out:%d/%d\n", cfg.inChannels, cfg.inBits,
                cfg.outChannels, cfg.outBits);
    applyStereoMixMode(mSettings.header.clock.UH7K_WVALUE, true);
    if (inList(DeviceTables::us3xxMixerState())) us3xxBringMixerToDevice();

    // The hardware channel counts start out equal to the client's. setHardwareChannelsForMode must
    // come after these two calls, because it replaces the counts for devices whose mode carries
    // fewer channels on the bus.
    mDeviceData.mIns.initHardware(static_cast<uint32_t>(cfg.inChannels),
                                  static_cast<uint32_t>(cfg.inChannels), static_cast<uint32_t>(cfg.inBits));
    mDeviceData.mOuts.initHardware(static_cast<uint32_t>(cfg.outChannels),
                                   static_cast<uint32_t>(cfg.outChannels),
                                   static_cast<uint32_t>(cfg.outBits));
    setHardwareChannelsForMode();

    chooseIsoOutEncoder();
    chooseInputPostprocessor();
    chooseIsoInDecoder();

    initIsocPools();
    if (m_pcInPipeBulk || m_pcOutPipeBulk) allocateBulkIrps(stackSize);

    if (inList(DeviceTables::selectorResetAfterConfiguration()) && m_pcControlInterface) {
        uint8_t zero = 0;
        classOutToInterface(1, 0x0100, 0x1200, &zero, 1);
    }

    // The mixer is built in pool memory because the structure is large for a kernel stack. The
    // freshly built values go to mSettings.mixer first, then the stored settings are loaded over
    // the scratch copy, so applyDeviceMixer receives both states. The scratch copy becomes current
    // only when that call returns true. If the allocation fails, mSettings.mixer keeps its
    // contents.
    if (auto* scratch = static_cast<DeviceMixerInfo*>(poolAllocate(sizeof(DeviceMixerInfo)))) {
        const uint16_t vendor = mDeviceDescriptor.idVendor, product = mDeviceDescriptor.idProduct;
        mpOwner->buildDeviceMixer(vendor, product, *scratch);
        std::memcpy(&mSettings.mixer, scratch, sizeof *scratch);
        deviceSettingsLoadMixer(*scratch, settingsKey(), vendor, product);
        bool restartNeeded = false;
        if (mpOwner->applyDeviceMixer(vendor, product, mSettings.mixer, *scratch, restartNeeded))
            std::memcpy(&mSettings.mixer, scratch, sizeof *scratch);
        poolFree(scratch);
    }

    if (inList(DeviceTables::rateAfterConfiguration())) {
        // The rate is copied out before the field is cleared, since changeSampleRate takes it as
        // an argument and writes it back to the configuration.
        const uint32_t rate = static_cast<uint32_t>(cfg.rate);
        cfg.rate = 0;
        changeSampleRate(rate);
    }
    if (m_pcHidInterface) m_pcInterruptInPipe = m_pcHidInterface->findInterruptInEndpoint();
    midiEngineConfigure(stackSize, mDeviceSpecific.highSpeed != 0);
    createDataPipeRequestBlocks(stackSize, mDeviceSpecific.highSpeed != 0);

    // The byte is kept aside and the member zeroed, so setCpldByte is handed a value that differs
    // from the stored one unless the byte is zero itself.
    const uint8_t cpld = mEsuCPLDByte;
    mEsuCPLDByte = 0;
    setCpldByte(cpld);
    settingsChanged();

    // Set by setCurrentConfig when a running stream was stopped for the change. The flag has to be
    // cleared before the call, because startStreaming returns at once while it is set.
    if (mbStreamingSuspended) {
        mbStreamingSuspended = false;
        startStreaming();
    }
}

// Sets the channel counts on the bus for devices where they depend on a mode; other devices keep
// what initHardware received. The counts must agree with the converters picked in
// chooseIsoOutEncoder and chooseIsoInDecoder. For example, the us366 stereo mix mode has 2
// channels each way, which pairs with usbEncode24_6to2 and usbDecode24_2to6. Change a mode here
// and in both choosers together.
void HVDevice::setHardwareChannelsForMode() {
    DevIO& in = mDeviceData.mIns;
    DevIO& out = mDeviceData.mOuts;
    const bool windexBit6 = (mSettings.header.clock.UH7K_WINDEX & 0x40) != 0;
    if (inList(DeviceTables::us366())) {
        if (us3xxStereoMixMode()) {
            driverTrace("HVDevice::configurationDone mUs3xxData.isStereoMixMode()\n");
            in.setHardwareChannels(2), out.setHardwareChannels(2);
        } else if (us3xx6ChannelOutMode()) {
            driverTrace("HVDevice::configurationDone mUs3xxData.is6ChannelOutMode()\n");
            in.setHardwareChannels(4), out.setHardwareChannels(6);
        } else {
            driverTrace("HVDevice::configurationDone mUs3xxData 4 ChannelOutMode\n");
            in.setHardwareChannels(6), out.setHardwareChannels(4);
        }
    } else if (inList(DeviceTables::uh7000())) {
        if (!windexBit6) {
            driverTrace("HVDevice::configurationDone 4/4 Mode\n");
            in.setHardwareChannels(4), out.setHardwareChannels(4);
        } else {
            driverTrace("HVDevice::configurationDone StereoMixMode\n");
            in.setHardwareChannels(2), out.setHardwareChannels(2);
        }
    } else if (inList(DeviceTables::us1200())) {
        if (!windexBit6) {
            driverTrace("HVDevice::configurationDone mUs3xxData 6/2 Mode\n");
            in.setHardwareChannels(6), out.setHardwareChannels(2);
        } else {
            driverTrace("HVDevice::configurationDone US1200 StereoMixMode\n");
            in.setHardwareChannels(2), out.setHardwareChannels(2);
        }
    } else if (inList(DeviceTables::crimson()) && mSettings.header.config.rate > 176399) {
        // The test above 176399 takes in 176400 and 192000. Only the output count changes; the
        // inputs keep the count from initHardware, and the encoder becomes usbEncode24_6to4 under
        // the same condition.
        driverTrace("HVDevice::configurationDone 4 channel out only\n");
        out.setHardwareChannels(4);
    }
}

// Picks the function that writes client samples into output packets, by sample size first and then
// by device. Later tests overwrite earlier choices, so their order is a priority. A sample size
// without a case leaves the encoder null.
void HVDevice::chooseIsoOutEncoder() {
    const CurrentConfig& cfg = mSettings.header.config;
    const bool high = mDeviceSpecific.highSpeed != 0;
    UsbEncoder encoder = nullptr;
    switch (cfg.outBits) {
    case 16:
        encoder = usbEncode16;
        if (inList(DeviceTables::encode16EvenOdd())) encoder = usbEncode16_EvenOdd8;
        if (inList(DeviceTables::elektron())) {
            driverTrace("choose usbEncode16MSB as output encoder");
            encoder = usbEncode16MSB;
        }
        break;
    case 20:
        // 20-bit samples use the 24-bit encoder, and the decoder side does the same.
        encoder = usbEncode24;
        break;
    case 24:
        if (high && inList(DeviceTables::encode24TeacPairs())) {
            // The first two map entries name the source pair for each of the two output pairs.
            // With a = 1 and b = 0 the pairs trade places, and 0 and 0 sends the first pair to
            // both. The remaining case, 0 and 1, is the straight order and needs only the plain
            // encoder.
            const uint32_t a = mOutputMap.map[0], b = mOutputMap.map[1];
            encoder = a == 0 && b == 0   ? usbEncode24_Dup12
                      : a == 1 && b == 0 ? usbEncode24_SwapPairs
                      : a == 1 && b == 1 ? usbEncode24_Dup34
                                         : usbEncode24;
        } else if (high && inList(DeviceTables::us366())) {
            driverTrace("ISO OUT ENCODER PROD_TEAC_US366 \n");
            if (us3xxStereoMixMode()) {
                driverTrace("ISO OUT ENCODER PROD_TEAC_US366 2 channel out mode - use mapping converter\n");
                encoder = usbEncode24_6to2;
            } else if (us3xx6ChannelOutMode()) {
                driverTrace("ISO OUT ENCODER PROD_TEAC_US366 6 channel out mode - use default converter\n");
                encoder = usbEncode24;
            } else {
                driverTrace("ISO OUT ENCODER PROD_TEAC_US366 4 channel out mode - use mapping converter\n");
                encoder = usbEncode24_6to4;
            }
        } else if (high && inList(DeviceTables::uh7000())) {
            driverTrace("ISO OUT ENCODER PROD_TEAC_UH7000 \n");
            if (mSettings.header.clock.UH7K_WINDEX & 0x40) {
                driverTrace("ISO OUT ENCODER PROD_TEAC_UH7000 2 channel out mode - use mapping converter\n");
                encoder = usbEncode24_4to2;
            } else {
                driverTrace("ISO OUT ENCODER PROD_TEAC_UH7000 4 channel out mode - use default converter\n");
                encoder = usbEncode24;
            }
        } else if (inList(DeviceTables::crimson()) && cfg.rate > 176399) {
            driverTrace("ISO OUT ENCODER crimson 4 channel out mode - use mapping converter\n");
            encoder = usbEncode24_6to4;
        } else if (inList(DeviceTables::elektron())) {
            driverTrace("choose usbEncode24_HML as output encoder");
            encoder = usbEncode24_HML;
        } else {
            encoder = usbEncode24;
        }
        // These three tests run after the chain above and replace its result. A device in both
        // encode24Swap and encode24HML ends up with usbEncode24_HML, and a mono output of an
        // hlmMono device wins over both.
        if (inList(DeviceTables::encode24Swap())) {
            driverTrace("mIsoOutEncoder = usbEncode24STD_Swap;\n");
            encoder = usbEncode24STD_Swap;
        }
        if (inList(DeviceTables::encode24HML())) encoder = usbEncode24_HML;
        if (inList(DeviceTables::hlmMono()) && cfg.outChannels == 1) encoder = usbEncode24_HLM;
        break;
    case 32:
        encoder = usbEncode32;
        break;
    default:
        encoder = nullptr;
        break;
    }
    mIsoOutEncoder = encoder;
}

// Picks the function that unpacks input packets, the counterpart of chooseIsoOutEncoder. The
// us366, uh7000 and us1200 modes that carry fewer inputs on the bus get a widening decoder, so the
// client still sees its full channel count. An unhandled sample size leaves the decoder null.
void HVDevice::chooseIsoInDecoder() {
    const CurrentConfig& cfg = mSettings.header.config;
    UsbDecoder decoder = nullptr;
    switch (cfg.inBits) {
    case 16:
        if (inList(DeviceTables::elektron())) {
            driverTrace("choose usbDecode16MSB as input decoder for Elektron\n");
            decoder = usbDecode16MSB;
        } else if (mDeviceSpecific.monoInput) {
            decoder = usbDecode16MonoToStereo;
        } else {
            decoder = usbDecode16;
        }
        break;
    case 20:
        decoder = usbDecode24;
        break;
    case 24:
        decoder = usbDecode24;
        if (inList(DeviceTables::decode24HML())) {
            driverTrace("choose usbDecode24_HML as input decoder");
            decoder = usbDecode24_HML;
        }
        if (inList(DeviceTables::hlmMono()) && cfg.inChannels == 1) decoder = usbDecode24_HLM;
        // The us366 test comes after the HML and mono choices and sets the decoder in all three of
        // its branches, so it overrides them for that device.
        if (inList(DeviceTables::us366())) {
            driverTrace("set mIsoInDecoder for PROD_TEAC_US366 \n");
            if (us3xxStereoMixMode()) {
                decoder = usbDecode24_2to6;
            } else if (us3xx6ChannelOutMode()) {
                driverTrace(
                    "set mIsoInDecoder for PROD_TEAC_US366 4 channel in mode - use default converter\n");
                // This mode has 4 inputs on the bus, as set in setHardwareChannelsForMode, so they
                // are spread over the client's 6.
                decoder = usbDecode24_4to6;
            } else {
                driverTrace("set mIsoInDecoder for PROD_TEAC_US366 6 channel in mode - default converter\n");
                decoder = usbDecode24;
            }
        }
        if (inList(DeviceTables::uh7000()) && (mSettings.header.clock.UH7K_WINDEX & 0x40)) {
            driverTrace("set mIsoInDecoder for PROD_TEAC_UH7000\n");
            decoder = usbDecode24_2to4;
        }
        if (inList(DeviceTables::us1200()) && (mSettings.header.clock.UH7K_WINDEX & 0x40)) {
            driverTrace("set mIsoInDecoder for PROD_TEAC_US1200\n");
            driverTrace("set mIsoInDecoder for PROD_TEAC_US1200 stereo mix mode\n");
            decoder = usbDecode24_2to6;
        }
        break;
    case 32:
        decoder = usbDecode32;
        break;
    default:
        decoder = nullptr;
        break;
    }
    mIsoInDecoder = decoder;
}

// Sets up what happens to input samples after decoding: swapping channels, silencing digital
// inputs that have no measured rate, and filters. Mode, masks and filter pointers are reset first,
// so nothing from the previous configuration carries over.
void HVDevice::chooseInputPostprocessor() {
    const CurrentConfig& cfg = mSettings.header.config;
    const bool digitalMeasured = mSettings.header.clock.measuredRate != 0;
    mInputFilters[0] = mInputFilters[1] = nullptr;
    mInputMap.mode = ChannelMap::kOff;
    mInputMap.resetMasks();
    mInputMap.channels = static_cast<uint32_t>(cfg.inChannels);
    // Channels are counted from 1 here but masks from 0, so zero(3) clears masks[2]. Numbers
    // outside 1 to kMaxChannels are ignored, which lets a table row hold 0 where it has no channel
    // to silence.
    auto zero = [&](uint32_t channel) {
        if (channel >= 1 && channel <= ChannelMap::kMaxChannels) mInputMap.masks[channel - 1] = 0;
    };
    if (inList(DeviceTables::crumar())) {
        driverTrace("input postprocessor: change routing for crumar\n");
        mInputMap.mode = ChannelMap::kPermute;
        mInputMap.map[0] = 1;
        mInputMap.map[1] = 0;
    }
    if (mDeviceSpecific.highSpeed) {
        if (inList(DeviceTables::us144())) {
            mInputMap.mode = ChannelMap::kPermuteAndMask;
            if (!digitalMeasured) {
                zero(3), zero(4);
                driverTrace("postprocessUS144_10_NoDigital\n");
            }
        } else if (inList(DeviceTables::us600())) {
            mInputMap.mode = ChannelMap::kPermuteAndMask;
            if (!digitalMeasured) {
                zero(5), zero(6);
                driverTrace("PROD_TEAC_US600 no digital\n");
            }
        }
        // More than one row may match: their masks add up, while the mode is simply set to kMask
        // again, replacing a mode chosen above.
        if (!digitalMeasured) {
            for (const DeviceTables::ZeroInputRow& row : DeviceTables::zeroInputsWithoutDigital()) {
                if (!row.device.matches(identity())) continue;
                mInputMap.mode = ChannelMap::kMask;
                zero(row.first), zero(row.second);
                driverTrace("%s", row.trace);
            }
        }
        if (inList(DeviceTables::riaa())) createRIAAFilters();
    }
}

// Sends the rate and the device-specific requests, then starts the stream. It does nothing more
// than refresh mbVendorIsoc when streaming already runs or is suspended for a configuration
// change.
void HVDevice::startStreaming() {
    driverTrace("HVDevice::startStreaming\n");
    mbVendorIsoc = isVendorIsocDevice();
    if (m_bStreamingStarted || mbStreamingSuspended) return;
    const uint32_t rate = static_cast<uint32_t>(mSettings.header.config.rate);
    if (inList(DeviceTables::rateMailbox())) setSampleRateMbox();
    // mbRateApplied normally lets a restart at an unchanged rate skip the block below. Clearing it
    // here makes these devices receive the rate at every start; setCurrentConfig clears it after a
    // change.
    if (inList(DeviceTables::rateEveryStart())) mbRateApplied = false;
    if (inList(DeviceTables::electrixTraced()))
        driverTrace("*** VENDOR_HANPIN,PROD_HANPIN_ELECTRIX_EBOX44\n");
    if (!mbRateApplied) {
        mbRateApplied = true;
        // A rate of 0 tells setPacketSize to use the configured one.
        setPacketSize(m_pcInPipeIsoc, 0);
        setPacketSize(m_pcOutPipe, 0);
        if (const uint8_t code = rateRegisterCode(rate)) writeRateRegister(code);
        if (inList(DeviceTables::rateMailbox())) {
            setSampleRateMbox();
        } else {
            driverTrace("*** SETFREQ IN :%d\n", static_cast<int>(rate));
            mpOwner->xmosSetFrequency(m_pcInPipeIsoc, m_pcInPipeBulk, rate, mDeviceSpecific);
        }
        driverTrace("*** SETFREQ OUT :%d\n", static_cast<int>(rate));
        mpOwner->xmosSetFrequency(m_pcOutPipe, m_pcOutPipeBulk, rate, mDeviceSpecific);
    }
    if (inList(DeviceTables::jambox())) applyJamboxSettings();
    for (const DeviceTables::StartRequestRow& row : DeviceTables::startRequests()) {
        if (!row.device.matches(identity())) continue;
        uint8_t zeros[4] = {};
        classOutToInterface(1, row.value, row.index, zeros, row.length);
    }
    if (inList(DeviceTables::levelsAlways())) mLevelInfoExCount = 1000;
    if (inList(DeviceTables::waitBeforeStart())) sleep(300);
    writeDigitalOutStatus();
    // The pattern is computed from the configured rate and has to be ready before startStream
    // begins to use the pipes.
    initFramePattern();
    startStream();
}

void HVDevice::applyJamboxSettings() {
    driverTrace("Jambox Settings\n");
    const char16_t* key = settingsKey();
    // Reads a stored value and clamps it, so an entry outside the range cannot reach the device:
    // 0xE000 for VOLUME_OUT_L is sent as 0xE3A0. Without a settings key the fallback is used.
    auto value = [key](const char16_t* name, uint32_t fallback, uint32_t low, uint32_t high) {
        uint32_t v = key ? registryGetLong(key, name, fallback) : fallback;
        if (v < low) v = low;
        if (v > high) v = high;
        return v;
    };
    const uint32_t left = value(u"VOLUME_OUT_L", 0xFFC0, 0xE3A0, 0xFFF0);
    const uint32_t right = value(u"VOLUME_OUT_R", 0xFFC0, 0xE3A0, 0xFFF0);
    const uint32_t adc = value(u"VOLUME_ADC", 0, 0, 0x17D0);
    const uint32_t boost = key ? registryGetLong(key, u"ADC_BOOST", 0) : 0;
    const uint32_t monitor = value(u"VOLUME_MONITOR", 0x2280, 0, 0x2FD0);
    // Values go out low byte first, so 0xFFC0 becomes C0 FF, and the unit sits in the high byte of
    // the index: 0x0A becomes 0x0A00. With length 1 only the low byte is sent, which is how boost,
    // read without a clamp, is cut to 8 bits.
    auto send = [&](uint16_t control, uint16_t unit, uint32_t data, uint32_t length) {
        uint8_t bytes[2] = {static_cast<uint8_t>(data), static_cast<uint8_t>(data >> 8)};
        classOutToInterface(1, control, static_cast<uint16_t>(unit << 8), bytes, length);
    };
    send(0x0201, 0x09, left, 2);
    send(0x0202, 0x09, right, 2);
    send(0x0100, 0x09, 0, 1);
    send(0x0200, 0x0A, adc, 2);
    send(0x0100, 0x0A, 0, 1);
    send(0x0700, 0x0A, boost, 1);
    send(0x0200, 0x0D, monitor, 2);
    send(0x0100, 0x0D, 0, 1);
    driverTrace("ADC_BOOST:%X VOLUME_OUT_L:0x%X VOLUME_OUT_R:0x%X VOLUME_ADC:0x%X VOLUME_MONITOR:0x%X\n",
                boost, left, right, adc, monitor);
}

// Sends the rate in the sequence that rateMailbox devices get; for others it returns at once.
// startStreaming calls it at every start, and again in place of the plain input request when the
// rate has to be applied.
void HVDevice::setSampleRateMbox() {
    if (!inList(DeviceTables::rateMailbox())) return;
    const uint32_t rate = static_cast<uint32_t>(mSettings.header.config.rate);
    // The selections are read at fixed byte offsets into the mixer structure, so any change to the
    // layout of DeviceMixerInfo before these offsets makes the code read other fields.
    const auto* mixer = reinterpret_cast<const uint8_t*>(&mSettings.mixer);
    const uint8_t inSelection = mixer[1110];
    const uint8_t syncSelection = mixer[2204];
    if (inSelection == 2) {
        uint8_t two = 2;
        classOutToInterface(1, 0, 0x0500, &two, 1);
    }
    // With selection 2 each direction gets the rate followed by 0; otherwise each gets the same
    // rate twice. Input goes before output in both cases.
    if (syncSelection == 2) {
        mpOwner->xmosSetFrequency(m_pcInPipeIsoc, m_pcInPipeBulk, rate, mDeviceSpecific);
        mpOwner->xmosSetFrequency(m_pcInPipeIsoc, m_pcInPipeBulk, 0, mDeviceSpecific);
        mpOwner->xmosSetFrequency(m_pcOutPipe, m_pcOutPipeBulk, rate, mDeviceSpecific);
        mpOwner->xmosSetFrequency(m_pcOutPipe, m_pcOutPipeBulk, 0, mDeviceSpecific);
    } else {
        for (int i = 0; i < 2; ++i)
            mpOwner->xmosSetFrequency(m_pcInPipeIsoc, m_pcInPipeBulk, rate, mDeviceSpecific);
        for (int i = 0; i < 2; ++i)
            mpOwner->xmosSetFrequency(m_pcOutPipe, m_pcOutPipeBulk, rate, mDeviceSpecific);
    }
}

// Computes the packet size for an endpoint from rate and format. With 50 samples at 48000 Hz, 3
// bytes and 2 channels it is 50 * 3 * 2 = 300 bytes. A null endpoint or one marked MaxPacketsOnly
// is left alone, and the result is true in all cases.
bool HVDevice::setPacketSize(USBEndpoint* endpoint, uint32_t rate) {
    if (!endpoint) return true;
    if (rate == 0) rate = static_cast<uint32_t>(mSettings.header.config.rate);
    const uint32_t samples = samplesPerPacket(rate);
    if (endpoint->MaxPacketsOnly) return true;
    uint32_t size = 0;
    AltSettingFormat format{};
    if (endpoint->mOwner && endpoint->mOwner->getFormat(format, identity(), 0) >= 0)
        size = samples * bitsToBytes(format.bitResolution) * format.channels;
    // High rates with many channels can exceed what the endpoint takes: 98 samples * 3 bytes * 6
    // channels is 1764, which is cut to 1024 on an endpoint with that limit.
    if (size > endpoint->mMaxPacketSize) size = endpoint->mMaxPacketSize;
    mpOwner->setPipePacketSize(endpoint, size);
    return true;
}

// Switches the rate without selecting the configuration again. The packet sizes get the rate as an
// argument because the configuration is updated only after them, while initFramePattern reads it
// from there and so must come last. setCurrentConfig stops the stream before calling this.
void HVDevice::changeSampleRate(uint32_t rate) {
    setPacketSize(m_pcInPipeIsoc, rate);
    setPacketSize(m_pcOutPipe, rate);
    mSettings.header.config.rate = static_cast<int32_t>(rate);
    if (const uint8_t code = rateRegisterCode(rate)) writeRateRegister(code);
    mpOwner->xmosSetFrequency(m_pcInPipeIsoc, m_pcInPipeBulk, rate, mDeviceSpecific);
    mpOwner->xmosSetFrequency(m_pcOutPipe, m_pcOutPipeBulk, rate, mDeviceSpecific);
    initFramePattern();
}

void HVDevice::initFramePattern() {
    const DeviceIdentity id = identity();
    mFramePattern.initForDevice(static_cast<uint32_t>(mSettings.header.config.rate), mDeviceData,
                                mDeviceSpecific.highSpeed != 0, &id);
}

// Applies a client's format request. An unchanged format returns at once without disturbing the
// stream, and an invalid one is refused before anything is stopped. Otherwise the stream is
// stopped, the format saved, and the change carried out by reselection, by a rate change alone or
// by a device restart.
NTSTATUS HVDevice::setCurrentConfig(const CurrentConfig& request) {
    CurrentConfig& cfg = mSettings.header.config;
    CurrentConfig want = request;
    // The sample size of an unused direction has no meaning, so it is taken from the current
    // configuration and cannot count as a difference in sameConfig.
    if (want.inChannels == 0) want.inBits = cfg.inBits;
    if (want.outChannels == 0) want.outBits = cfg.outBits;
    const uint32_t measured = mSettings.header.clock.measuredRate;
    // On these devices a measured digital rate wins over the request. Asking for 48000 while 44100
    // is measured becomes a request for 44100, which may turn out to be no change at all.
    if (((isVendorProtocolDevice() && !skipsDigitalRateDetection()) ||
         inList(DeviceTables::digitalRateOverride())) &&
        measured != 0)
        want.rate = static_cast<int32_t>(measured);
    if (sameConfig(want, cfg)) return STATUS_SUCCESS;

    // Puts the new rate into a copy of the current configuration; if that equals the request, the
    // rate is the sole difference. This must happen before the sample sizes are rewritten below.
    CurrentConfig rateOnly = cfg;
    rateOnly.rate = want.rate;
    const bool onlyRateChanged = sameConfig(rateOnly, want);
    if (want.inChannels == 0) want.inBits = want.outBits;
    if (want.outChannels == 0) want.outBits = want.inBits;
    if ((want.inChannels != 0 && bitsToBytes(static_cast<uint32_t>(want.inBits)) == 0) ||
        (want.outChannels != 0 && bitsToBytes(static_cast<uint32_t>(want.outBits)) == 0))
        return STATUS_INVALID_PARAMETER;

    // Has to be read before stopStreaming ends the stream. configurationDone uses the flag to
    // start again, and until then it makes startStreaming return early.
    mbStreamingSuspended = m_bStreamingStarted.load();
    stopStreaming(true);
    // Compared before cfg is overwritten, since afterwards the two would always be equal.
    const bool configurationChanged = want.configuration != cfg.configuration;
    cfg = want;
    saveSettings();

    // A reselection or restart searches the interfaces again: for the format asked for here first.
    if (configurationChanged || inList(DeviceTables::reselectOnConfigChange())) {
        if (!inList(DeviceTables::keepsRateApplied())) mbRateApplied = false;
        mbFormatAsked = true;
        mpOwner->suspendMidiChild();
        if (inList(DeviceTables::unconfigureBeforeReselect())) mpOwner->unconfigureDevice();
        mpOwner->resetAndReconfigure();
        mpOwner->resumeMidiChild();
    } else if (onlyRateChanged && inList(DeviceTables::rateOnlyChange())) {
        cfg.rate = 0;
        changeSampleRate(static_cast<uint32_t>(want.rate));
        // configurationDone does not run on this path, so the flag is cleared here; left set, it
        // would make later calls of startStreaming return without starting.
        mbStreamingSuspended = false;
    } else {
        driverTrace("------------ CALLING RESTART DEVICE\n");
        mbRateApplied = false;
        mbFormatAsked = true;
        mpOwner->suspendMidiChild();
        mpOwner->restartDevice();
        mpOwner->resumeMidiChild();
    }
    return STATUS_SUCCESS;
}

// Copies the settings header to the caller, with a measured digital rate in place of the
// configured one. The measured rate is also stored in the device's own configuration, so a later
// setCurrentConfig compares against it.
void HVDevice::getStreamConfig(DeviceSettingsHeader& record) {
    std::memcpy(&record, &mSettings.header, sizeof record);
    const uint32_t measured = mSettings.header.clock.measuredRate;
    if (measured != 0) {
        record.config.rate = static_cast<int32_t>(measured);
        mSettings.header.config.rate = static_cast<int32_t>(measured);
    }
}
