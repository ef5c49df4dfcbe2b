// Property commands: one 260-byte record carrying a command number and a payload, for the device
// (HVIOCTL_EPT_COMMAND) or for the caller's own client file (HVIOCTL_EPT_FILE_COMMAND). Payload
// offsets below count from the start of the record, so the first payload word is at offset 4.
#include "driver/core/Trace.h"
#include "driver/stream/HVDevice.h"

#include <cstring>

namespace {

// The offset counts from the start of the record, so 4 reads payload[0] onwards and 12 reads
// payload[8] onwards. There is no range check: an offset below 4 would wrap the unsigned
// subtraction, so callers pass fixed offsets of 4 or more. The copy makes no demand on the
// alignment of the payload.
uint32_t word(const PropertyCommand& c, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, c.payload + (offset - 4), sizeof v);
    return v;
}

// Arguments and answers share the same bytes, so a command must read its arguments before it
// writes an answer over them.
void setWord(PropertyCommand& c, uint32_t offset, uint32_t value) {
    std::memcpy(c.payload + (offset - 4), &value, sizeof value);
}

// The text with its terminating NUL, from byte 4 (at most the payload).
void setText(PropertyCommand& c, const char* text, size_t capacity) {
    // The capacity bounds the scan, so a text array filled to its last byte without a NUL is not
    // read past its end. The next line then cuts the text to leave room for the NUL in the
    // payload.
    size_t n = strnlen(text, capacity);
    if (n >= sizeof c.payload) n = sizeof c.payload - 1;
    std::memcpy(c.payload, text, n);
    c.payload[n] = 0;
}

constexpr const char* kModeNames[4] = {"128 samples", "192 samples", "256 samples", "512 samples"};

} // namespace

NTSTATUS HVDevice::handleEptCommand(PropertyCommand& c) {
    const uint32_t command = c.command;
    // Accepted without touching the record. This test has to come first, because the range check
    // below refuses everything from 46 up.
    if (command == 4711) return STATUS_SUCCESS;
    // Commands 30 to 33 concern one client file and are served by handleEptFileCommand, so they
    // are refused here.
    if (command > 4711 || command >= 46 || (command >= 30 && command <= 33)) return STATUS_INVALID_PARAMETER;
    CurrentConfig& cfg = mSettings.header.config;
    ClockSettings& clock = mSettings.header.clock;
    switch (command) {
    case 0:
        break;
    case 1:
        mpOwner->unconfigureDevice();
        mpOwner->configureDevice(false);
        break;
    case 2:
        setWord(c, 4, getDigitalOutSelector());
        break;
    case 3:
        setDigitalOutSelector(word(c, 4));
        break;
    case 4:
        c.payload[0] = getCpldByte();
        break;
    case 5:
        setCpldByte(c.payload[0]);
        break;
    case 6:
        setWord(c, 4, mSupportedFormatCount);
        break;
    case 7: {
        const uint32_t index = word(c, 4);
        // The second bound holds whatever the count says: no entry beyond 31 is read. The answer
        // then replaces the index in the payload.
        if (index >= mSupportedFormatCount || index > 31) return STATUS_INVALID_PARAMETER;
        std::memcpy(c.payload, &mSupportedFormats[index], sizeof(SupportedFormat));
        break;
    }
    case 8:
        // Same five-word layout that command 9 reads, so a caller can fetch the format, change one
        // word and send it back.
        setWord(c, 4, static_cast<uint32_t>(cfg.rate));
        setWord(c, 8, static_cast<uint32_t>(cfg.inChannels));
        setWord(c, 12, static_cast<uint32_t>(cfg.inBits));
        setWord(c, 16, static_cast<uint32_t>(cfg.outChannels));
        setWord(c, 20, static_cast<uint32_t>(cfg.outBits));
        break;
    case 9: {
        driverTrace("EPT_SetCurrentConfig\n");
        CurrentConfig request;
        request.rate = static_cast<int32_t>(word(c, 4));
        request.inChannels = static_cast<int32_t>(word(c, 8));
        request.inBits = static_cast<int32_t>(word(c, 12));
        request.outChannels = static_cast<int32_t>(word(c, 16));
        request.outBits = static_cast<int32_t>(word(c, 20));
        // The record has no field for the configuration number, so the current one is carried
        // over.
        request.configuration = cfg.configuration;
        // Only this status reaches the caller; any other result ends in success. Command 8 shows
        // the format then in force.
        if (setCurrentConfig(request) == STATUS_INVALID_PARAMETER) return STATUS_INVALID_PARAMETER;
        break;
    }
    case 10:
        // Commands 10 to 12 let a caller list the modes: the count, then a mode number for each
        // index, then its name. Index 2 gives mode 3, and mode 3 gives "256 samples". The count
        // and both limits must change together with kModeNames.
        setWord(c, 4, 4);
        break;
    case 11: {
        const uint32_t index = word(c, 4);
        if (index > 3) return STATUS_INVALID_PARAMETER;
        setWord(c, 4, index + 1);
        break;
    }
    case 12: {
        const uint32_t mode = word(c, 4);
        // Mode numbers start at 1, so zero is refused before the subtraction below could wrap.
        if (mode == 0 || mode > 4) return STATUS_INVALID_PARAMETER;
        setText(c, kModeNames[mode - 1], 16);
        break;
    }
    case 13:
        setWord(c, 4, mSettings.header.performanceMode);
        break;
    case 14:
        setPerformanceMode(word(c, 4));
        saveSettings();
        // Answers with the mode now held in the settings, which need not be the one requested.
        setWord(c, 4, mSettings.header.performanceMode);
        break;
    case 15: {
        const uint32_t index = word(c, 4);
        if (index > 2) return STATUS_INVALID_PARAMETER;
        setWord(c, 4, mDeviceSpecific.capabilityFlags[index]);
        break;
    }
    case 16:
        setWord(c, 4, getClockSource());
        break;
    case 17:
        setWord(c, 4, setClockSource(word(c, 4)));
        break;
    case 18:
        // A nonzero measured rate is reported as kind 2. Otherwise the configured rate goes out as
        // kind 1: with nothing measured and 48000 configured, the answer is 1 and 48000.
        if (clock.measuredRate) {
            setWord(c, 4, 2);
            setWord(c, 8, clock.measuredRate);
        } else {
            setWord(c, 4, 1);
            setWord(c, 8, static_cast<uint32_t>(cfg.rate));
        }
        break;
    case 19:
        setText(c, mManufacturer, sizeof mManufacturer);
        break;
    case 20:
        setText(c, mProduct, sizeof mProduct);
        break;
    case 21:
        setWord(c, 4, isUSB2Device() ? 1 : 0);
        break;
    case 22:
        std::memcpy(c.payload, &mDeviceDescriptor, sizeof mDeviceDescriptor);
        break;
    case 23:
        setWord(c, 4, kDriverVersion);
        break;
    case 24:
        setWord(c, 4, mFirmwareVersion);
        break;
    case 25: {
        // From the text's fifth byte, stopping at its NUL, zero-filled to 16 bytes.
        std::memset(c.payload, 0, 16);
        for (size_t i = 4; i < sizeof mFirmwareText && mFirmwareText[i]; ++i)
            c.payload[i - 4] = static_cast<uint8_t>(mFirmwareText[i]);
        break;
    }
    case 26:
        setWord(c, 4, getUSB1Mode());
        break;
    case 27:
        setWord(c, 4, setUSB1Mode(word(c, 4)));
        break;
    case 28:
        setWord(c, 4, getDigitalOutMode());
        break;
    case 29:
        setWord(c, 4, setDigitalOutMode(word(c, 4)));
        break;
    case 34:
        return readInterruptInProperty(c);
    case 35:
        return propertyZero(c);
    case 36: {
        // Word 4 picks the map (nonzero for input), word 8 the entry, and word 12 takes the value.
        // The remainder keeps the entry inside the table: kMaxChannels itself lands on entry 0.
        const ChannelMap& map = word(c, 4) ? mInputMap : mOutputMap;
        setWord(c, 12, map.map[word(c, 8) % ChannelMap::kMaxChannels]);
        break;
    }
    case 37: {
        // An entry selects a source channel of a 32-channel frame; nothing larger is stored.
        const uint32_t value = word(c, 12);
        if (value >= ChannelMap::kMaxChannels) return STATUS_INVALID_PARAMETER;
        const bool input = word(c, 4) != 0;
        ChannelMap& map = input ? mInputMap : mOutputMap;
        map.map[word(c, 8) % ChannelMap::kMaxChannels] = value;
        // Has to follow the store, so that the encoder is chosen with the new output map in place.
        // A change of the input map needs no such step.
        if (!input) chooseIsoOutEncoder();
        break;
    }
    case 38:
        return WM8776Get(c);
    case 39:
        return WM8776Set(c);
    case 40:
        setText(c, mSerialNumber, sizeof mSerialNumber);
        break;
    case 41:
        return us3xxPanelState(c);
    case 42:
        return midiEngineFootSwitch(c, false);
    case 43:
        return midiEngineFootSwitch(c, true);
    case 44:
        // Packs two values in one word, UH7K_WVALUE in the low half and UH7K_WINDEX in the high
        // half: 0x0102 and 0x0003 give 0x00030102.
        setWord(c, 4,
                static_cast<uint32_t>(clock.UH7K_WVALUE) | static_cast<uint32_t>(clock.UH7K_WINDEX) << 16);
        break;
    case 45: {
        setStereoMixMode(word(c, 4), false);
        // Read after the mode change, so the answer shows the values as they stand now, packed as
        // in command 44.
        setWord(c, 4,
                static_cast<uint32_t>(clock.UH7K_WVALUE) | static_cast<uint32_t>(clock.UH7K_WINDEX) << 16);
        break;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS HVDevice::handleEptFileCommand(HVDeviceFile* file, PropertyCommand& c) {
    if (!file) return STATUS_NO_SUCH_FILE;
    const uint32_t command = c.command;
    // The counterpart of the range check in handleEptCommand; only command 0 is accepted by both.
    // Everything else is gone by the time the switch runs, so it has no default case.
    if (command != 0 && (command < 30 || command > 33)) return STATUS_INVALID_PARAMETER;
    // Null when there is no shared memory. The two lambdas below use this pointer unchecked, so
    // each use must first make sure it is set.
    auto* input = mpDriverSM ? reinterpret_cast<uint8_t*>(&mpDriverSM->mInput) : nullptr;
    // The address of the file object serves as its identity; it is compared with the stored owner
    // and not turned back into a pointer here.
    const uint64_t self = reinterpret_cast<uintptr_t>(file);
    auto ownerFile = [&] {
        uint64_t v;
        std::memcpy(&v, input + kAudioSMInputOwnerFile, sizeof v);
        return v;
    };
    auto setOwner = [&](uint64_t token, uint64_t owner) {
        std::memcpy(input + kAudioSMInputOwnerToken, &token, sizeof token);
        std::memcpy(input + kAudioSMInputOwnerFile, &owner, sizeof owner);
    };
    switch (command) {
    case 0:
        break;
    case 30:
        setWord(c, 4, input && ownerFile() == self ? 1 : 0);
        break;
    case 31: {
        // Without shared memory no claim can be recorded, so the answer is 0, yet the command
        // succeeds.
        if (!input) {
            setWord(c, 4, 0);
            break;
        }
        // The token is 64 bits wide and fills the first eight payload bytes. A nonzero token is
        // stored with this file as the owner, and the answer is 1; a zero token clears both
        // fields, and the answer is 0.
        uint64_t token;
        std::memcpy(&token, c.payload, sizeof token);
        if (token)
            setOwner(token, self);
        else
            setOwner(0, 0);
        setWord(c, 4, ownerFile() == self ? 1 : 0);
        break;
    }
    case 32:
        setWord(c, 4, mpPreferredOutputFile == file ? 1 : 0);
        break;
    case 33:
        // A nonzero word makes this file the preferred output and answers 1; zero clears the
        // preference and answers 0.
        mpPreferredOutputFile = word(c, 4) ? file : nullptr;
        setWord(c, 4, mpPreferredOutputFile == file ? 1 : 0);
        break;
    }
    return STATUS_SUCCESS;
}
