// Interface and format selection: which configuration, which interfaces carry MIDI, audio in and
// out and the data pipe, and which stream format their alternate settings can carry.
#include "driver/core/Trace.h"
#include "driver/devices/DeviceTables.h"
#include "driver/stream/HVDevice.h"

#include <utility>

namespace {

// Fixes the argument order the format strings expect: rate, input channels and bits, output
// channels and bits. Traces with a leading result flag call driverTrace directly.
void traceFormat(const char* label, int32_t rate, int32_t in, int32_t inBits, int32_t out, int32_t outBits) {
    driverTrace(label, rate, in, inBits, out, outBits);
}

// 16 -> 20 -> 24 -> 32; 0 after 32.
int32_t nextWidth(int32_t bits) {
    switch (bits) {
    case 16:
        return 20;
    case 20:
        return 24;
    case 24:
        return 32;
    // A width outside the chain, such as 8, also ends here; findStreamingFormat then goes on with
    // 16 bits at the next rate.
    default:
        return 0;
    }
}

// 44100 -> 48000 -> 32000 -> 88200 -> 96000; 0 after 96000.
int32_t nextRate(int32_t rate) {
    switch (rate) {
    case 44100:
        return 48000;
    case 48000:
        return 32000;
    case 32000:
        return 88200;
    case 88200:
        return 96000;
    default:
        return 0;
    }
}

} // namespace

void HVDevice::traceInterface(const char* label, const USBInterface* interface) {
    driverTrace(label, static_cast<const void*>(interface));
    // A null interface is still traced as a pointer, but its fields must not be read.
    if (!interface) return;
    driverTrace("m_uNumber: %d\n", interface->bInterfaceNumber);
    driverTrace("mNumAlternate: %d\n", interface->bAlternateSetting);
    driverTrace("m_uNumEndpoints: %d\n", interface->bNumEndpoints);
    driverTrace("m_uClass: %d\n", interface->bInterfaceClass);
    driverTrace("m_uSubclass: %d\n", interface->bInterfaceSubClass);
    driverTrace("m_uProtocol: %d\n", interface->bInterfaceProtocol);
    driverTrace("m_uStringIndex: %d\n", interface->iInterface);
}

// Runs in a fixed order: choose the configuration, find its interfaces, settle the format, replace
// the audio interfaces with the alternate settings that carry it, then attach the pipes. The
// result is false only during removal or when no configuration exists. A failed format search
// still returns true and shows only in the trace.
bool HVDevice::findInterfacesInConfig() {
    driverTrace("HVDevice::findInterfacesInConfig\n");
    if (mpOwner->isRemovalInProgress()) {
        driverTrace("HVDevice::findInterfacesInConfig leave device removal in progress\n");
        return false;
    }
    CurrentConfig& cfg = mSettings.header.config;
    traceFormat("findInterfacesInConfig0 fr:%d in:%d/%d out:%d/%d", cfg.rate, cfg.inChannels, cfg.inBits,
                cfg.outChannels, cfg.outBits);

    // Configuration.
    if (inList(DeviceTables::elektron())) {
        driverTrace("VENDOR_ELEKTRON -  use config #1\n");
        // Replaces the stored number, but the fallback to configuration 0 below still applies if
        // the device has no configuration 1.
        cfg.configuration = 1;
    }
    USBConfiguration* configuration = getConfiguration(cfg.configuration);
    driverTrace("getConfigurationDescriptor(%d) returned:%p\n", cfg.configuration,
                static_cast<void*>(configuration));
    // The stored number changes only once configuration 0 has been found, so a failure here leaves
    // the settings as they were.
    if (!configuration) {
        configuration = getConfiguration(0);
        if (!configuration) return false;
        cfg.configuration = 0;
        driverTrace("changed channels.uConfiguration to:%d\n", 0);
    }
    driverTrace("m_uNumInterfaces: %d\n", configuration->bNumInterfaces);
    driverTrace("m_uConfigurationValue: %d\n", configuration->bConfigurationValue);
    driverTrace("m_uConfiguration: %d\n", configuration->iConfiguration);
    driverTrace("m_uAttributes: %d\n", configuration->bmAttributes);
    driverTrace("m_uMaxPower: %d\n", configuration->bMaxPower);

    // MIDI interface.
    m_pcMidiInterface = configuration->findMidiStreamingInterface();
    traceInterface("m_pcMidiInterface:%p\n", m_pcMidiInterface);
    // On these devices the wanted interface is numbered one below the one found: a match on
    // interface 3 selects interface 2.
    if (m_pcMidiInterface && inList(DeviceTables::midiOneBelow()))
        m_pcMidiInterface = configuration->findInterface(m_pcMidiInterface->bInterfaceNumber - 1u);
    // Also catches the case where the lookup one below came back empty.
    if (!m_pcMidiInterface) m_pcMidiInterface = configuration->findVendorSpecificInterface();
    // Last resort, for listed and bulk streaming devices only: alternate setting 1 of interface 0.
    if (!m_pcMidiInterface && (isBulkStreamingDevice() || inList(DeviceTables::midiFallback()))) {
        USBInterface* first = configuration->findInterface(0);
        m_pcMidiInterface = first ? first->findAlternateSetting(1) : nullptr;
    }

    // Other interfaces.
    m_pcControlInterface = configuration->findAudioControlInterface();
    traceInterface("m_pcControlInterface:%p\n", m_pcControlInterface);
    m_pcHidInterface = configuration->findHidInterface();
    // Drops the settings left by an earlier run. Null also tells the general search further down
    // that no device rule has made a choice.
    m_pcInInterface = nullptr;
    m_pcOutInterface = nullptr;
    // Depends on the input channel count still in the stored configuration, so it must come before
    // the default format overwrites that with 6.
    if (inList(DeviceTables::midiOneBelow()) && cfg.inChannels == 4)
        m_pcInInterface = configuration->findInterface(10);
    if (isBulkStreamingDevice() || isVendorIsocDevice()) {
        m_pcOutInterface = configuration->findInterface(0);
        m_pcInInterface = configuration->findInterface(1);
    }
    // Comes after the numbered choice above so that it wins; here input is interface 0 and output
    // is interface 1.
    if (inList(DeviceTables::elektron())) {
        driverTrace("assign interfaces for VENDOR_ELEKTRON,PROD_ELEKTRON_ANALOG_FOUR\n");
        m_pcInInterface = configuration->findInterface(0);
        m_pcOutInterface = configuration->findInterface(1);
    }
    // The general search fills only the directions the device rules left null.
    if (!m_pcInInterface) m_pcInInterface = configuration->findAudioStreamingInInterface();
    if (!m_pcOutInterface) m_pcOutInterface = configuration->findAudioStreamingOutInterface();
    traceInterface("m_pcInInterface:%p\n", m_pcInInterface);
    traceInterface("m_pcOutInterface:%p\n", m_pcOutInterface);

    // A format a client asked for with the configuration request stays when the device's alternate
    // settings carry it as asked (the default below would undo every change of channels or width);
    // any other configuration, and a failed selection's retry, takes the default format and search.
    const CurrentConfig asked = cfg;
    USBInterface* askedIn = nullptr;
    USBInterface* askedOut = nullptr;
    // The exchange clears the request as it reads it, so a request counts for one run even if the
    // device can't carry the format. The check must happen here, while both members still point at
    // whole interfaces and the stored format has not been overwritten.
    const bool keepAsked = std::exchange(mbFormatAsked, false) &&
                           carriesFormat(askedIn, askedOut, asked.rate, asked.inChannels, asked.outChannels,
                                         asked.inBits, asked.outBits);

    // Default format: only the rate (44,100 or 48,000) survives from the stored configuration.
    if (cfg.rate != 44100 && cfg.rate != 48000) cfg.rate = 44100;
    cfg.inChannels = 6;
    cfg.outChannels = 2;
    cfg.inBits = 16;
    cfg.outBits = 16;
    int32_t rate = cfg.rate, in = 6, out = 2, inBits = 16, outBits = 16;
    traceFormat("findInterfacesInConfig1 fr:%d in:%d/%d out:%d/%d", rate, in, inBits, out, outBits);
    // May change channels and widths; the rate stays as chosen above.
    applyFormatPresets(in, out, inBits, outBits);

    // Search.
    traceFormat("tryFindInterfaces fr:%d in:%d/%d out:%d/%d", rate, in, inBits, out, outBits);
    USBInterface* inSetting = nullptr;
    USBInterface* outSetting = nullptr;
    // The format arguments go in as a wish and come back as what was found. After a failure they
    // hold the last combination tried, so each further attempt sets its own channels and widths.
    bool found = findStreamingFormat(inSetting, outSetting, rate, in, out, inBits, outBits);
    driverTrace("tryFindInterfaces(%d) fr:%d in:%d/%d out:%d/%d", found ? 1 : 0, rate, in, inBits, out,
                outBits);
    if (!found) {
        if (const auto* retry = findRow(DeviceTables::formatRetries(), identity())) {
            in = retry->in;
            out = retry->out;
            inBits = outBits = retry->bits;
            if (retry->rate) rate = retry->rate;
            found = findStreamingFormat(inSetting, outSetting, rate, in, out, inBits, outBits);
            driverTrace("tryFindInterfaces(%d) fr:%d in:%d/%d out:%d/%d", found ? 1 : 0, rate, in, inBits,
                        out, outBits);
        }
    }
    if (!found) {
        // Start of the last search, 8 in and 8 out unless the table has a row for this device.
        int32_t startIn = 8, startOut = 8;
        if (const auto* start = findRow(DeviceTables::fallbackStarts(), identity())) {
            startIn = start->in;
            startOut = start->out;
        }
        // Counts down in steps of two, output first: 8/8, 8/6, 8/4, 8/2, 8/0, then 6/8 and so on
        // to 0/2. Each pair starts again at 44100 and 16 bits, because the previous attempt
        // changed the variables.
        for (int32_t i = startIn; i >= 0 && !found; i -= 2) {
            for (int32_t o = startOut; o >= 0 && !found; o -= 2) {
                // No channels either way is not a format worth finding.
                if (i == 0 && o == 0) continue;
                rate = 44100;
                in = i;
                out = o;
                inBits = outBits = 16;
                found = findStreamingFormat(inSetting, outSetting, rate, in, out, inBits, outBits);
            }
        }
    }
    // Placed after all searches so that the asked format replaces whatever they found, and stands
    // even if they found nothing.
    if (keepAsked) {
        traceFormat("keep asked format fr:%d in:%d/%d out:%d/%d", asked.rate, asked.inChannels, asked.inBits,
                    asked.outChannels, asked.outBits);
        inSetting = askedIn;
        outSetting = askedOut;
        rate = asked.rate;
        in = asked.inChannels;
        out = asked.outChannels;
        inBits = asked.inBits;
        outBits = asked.outBits;
        found = true;
    }
    // The stored format must agree with the settings chosen, whichever way they were reached,
    // since the property commands and the MIDI host read it.
    cfg.inChannels = in;
    cfg.outChannels = out;
    cfg.inBits = inBits;
    cfg.outBits = outBits;
    cfg.rate = rate;
    driverTrace("FindInterfaces(%d) fr:%d in:%d/%d out:%d/%d", found ? 1 : 0, rate, in, inBits, out, outBits);

    // Input and output settings.
    if (inList(DeviceTables::inputAlternateOne())) {
        USBInterface* one = configuration->findInterface(1);
        m_pcInInterface = one ? one->findAlternateSetting(1) : nullptr;
    } else {
        m_pcInInterface = inSetting;
    }
    // From here on the two audio members hold alternate settings, or null for an unused direction,
    // and no longer the interfaces the searches start from.
    m_pcOutInterface = outSetting;
    if (isVendorProtocolDevice() && !usesMidiEngine() && !hasUsbMidiInterface()) m_pcMidiInterface = nullptr;

    findDataPipe(configuration);
    // Must follow the assignments above, because it takes its endpoints from the MIDI or output
    // member.
    midiEngineAttachPipes();
    if (isBulkStreamingDevice() && m_pcOutInterface) {
        m_pcOutPipeKeepAlive = m_pcOutInterface->findIsocOutEndpointSized(4, 4);
        driverTrace("m_pcOutPipeKeepAlive is %p\n", static_cast<void*>(m_pcOutPipeKeepAlive));
    }
    return true;
}

// Checks one exact format without trying others. A direction with 0 channels is left out and its
// setting stays null: 0 in and 2 out looks up the output alone. On failure one setting may already
// be filled in, so the caller may use them only when the result is true.
bool HVDevice::carriesFormat(USBInterface*& inSetting, USBInterface*& outSetting, int32_t rate, int32_t in,
                             int32_t out, int32_t inBits, int32_t outBits) {
    inSetting = outSetting = nullptr;
    // Refused before the casts to unsigned, which would turn a negative number into a huge one.
    if (rate <= 0 || in < 0 || out < 0 || (in == 0 && out == 0)) return false;
    const DeviceIdentity id = identity();
    if (in > 0 && !(m_pcInInterface && (inSetting = m_pcInInterface->findAlternateSettingForFormat(
                                            static_cast<uint32_t>(rate), static_cast<uint32_t>(in),
                                            static_cast<uint32_t>(inBits), id))))
        return false;
    if (out > 0 && !(m_pcOutInterface && (outSetting = m_pcOutInterface->findAlternateSettingForFormat(
                                              static_cast<uint32_t>(rate), static_cast<uint32_t>(out),
                                              static_cast<uint32_t>(outBits), id))))
        return false;
    return true;
}

// Two sources can replace the default: the preset row for the device, then its own channel
// maximums, which win where both apply.
void HVDevice::applyFormatPresets(int32_t& in, int32_t& out, int32_t& inBits, int32_t& outBits) {
    if (const auto* row = findRow(DeviceTables::formatPresets(), identity())) {
        const bool high = mDeviceSpecific.highSpeed != 0;
        const int8_t presetIn = high ? row->inHigh : row->inFull;
        const int8_t presetOut = high ? row->outHigh : row->outFull;
        // A negative entry means no preset for that direction: with -1 in and 2 out, the input
        // keeps the default 6. The width becomes 24 either way.
        if (presetIn >= 0) in = presetIn;
        if (presetOut >= 0) out = presetOut;
        inBits = outBits = 24;
    }
    // One positive maximum is enough to take both, so maximums of 8 in and 0 out switch the output
    // off.
    if (mDeviceSpecific.getMaxInChannels() > 0 || mDeviceSpecific.getMaxOutChannels() > 0) {
        inBits = outBits = 24;
        in = mDeviceSpecific.getMaxInChannels();
        out = mDeviceSpecific.getMaxOutChannels();
    }
}

// Tries the wish first, then 2/2 at 44100 and 16 bits, then the wished channels through the widths
// of each rate. A wish of 6/2 at 48000 and 16 bits goes on to 2/2 at 44100/16, then 6/2 at 44100
// with 20, 24 and 32 bits, then 48000 from 16 bits, and so on up to 96000/32.
bool HVDevice::findStreamingFormat(USBInterface*& inSetting, USBInterface*& outSetting, int32_t& rate,
                                   int32_t& in, int32_t& out, int32_t& inBits, int32_t& outBits) {
    USBInterface* const inInterface = m_pcInInterface;
    USBInterface* const outInterface = m_pcOutInterface;
    // Kept because the second attempt overwrites both counts with 2.
    const int32_t rememberedIn = in, rememberedOut = out;
    const DeviceIdentity id = identity();
    bool first = true;
    for (;;) {
        inSetting = outSetting = nullptr;
        if (inInterface && in > 0)
            inSetting = inInterface->findAlternateSettingForFormat(rate, in, inBits, id);
        if (outInterface && out > 0)
            outSetting = outInterface->findAlternateSettingForFormat(rate, out, outBits, id);
        // Each interface that exists needs a setting, unless its channel count is 0 and the other
        // direction has one. With neither interface there is nothing to match, and that counts as
        // success.
        const bool success =
            (inInterface && inSetting && !outInterface) || (!inInterface && outInterface && outSetting) ||
            (inInterface && inSetting && outInterface && outSetting) || (!inInterface && !outInterface) ||
            (in == 0 && outInterface && outSetting) || (out == 0 && inInterface && inSetting);
        if (success) break;
        inSetting = outSetting = nullptr;
        if (first) {
            first = false;
            rate = 44100;
            in = out = 2;
            inBits = outBits = 16;
            continue;
        }
        // The last combination of the walk. The loop depends on this test and on the rate chain
        // running out to come to an end.
        if (rate == 96000 && inBits == 32) return false;
        in = rememberedIn;
        out = rememberedOut;
        // Both directions move to the same width, even if the wish had two different ones.
        const int32_t width = nextWidth(inBits);
        if (width) {
            inBits = outBits = width;
        } else {
            inBits = outBits = 16;
            rate = nextRate(rate);
            if (!rate) return false;
        }
    }
    // A direction without an interface is reported as 0 channels and 0 bits, so a wish of 6 in at
    // 16 bits comes back as 0/0 and the stored format claims no input.
    if (!inInterface && !inSetting && in != 0) in = inBits = 0;
    if (!outInterface && !outSetting && out != 0) out = outBits = 0;
    return true;
}

void HVDevice::findDataPipe(USBConfiguration* configuration) {
    // The data pipe is looked for on interface 4, whatever the device. If that interface is
    // absent, both endpoints become null as well.
    mpDataPipeInterface = configuration ? configuration->findInterface(4) : nullptr;
    mpDataPipeIn = mpDataPipeInterface ? mpDataPipeInterface->getEndpoint(1) : nullptr;
    mpDataPipeOut = mpDataPipeInterface ? mpDataPipeInterface->getEndpoint(0) : nullptr;
}

void HVDevice::releaseInterfaces() {
    // The MIDI engine and the data pipe let go first, while the members still point at their
    // endpoints. After that the pointers are only forgotten, nothing is deleted here, and the pipe
    // members go too because they would otherwise refer to endpoints of the old selection.
    midiEngineDetachPipes();
    detachDataPipe();
    m_pcControlInterface = m_pcInInterface = m_pcOutInterface = m_pcHidInterface = m_pcMidiInterface =
        nullptr;
    mpDataPipeInterface = nullptr;
    mpDataPipeIn = mpDataPipeOut = nullptr;
    m_pcInPipeBulk = m_pcOutPipeBulk = m_pcInPipeIsoc = m_pcFeedbackPipe = m_pcOutPipeKeepAlive = nullptr;
    m_pcOutPipe = m_pcInterruptInPipe = nullptr;
}
