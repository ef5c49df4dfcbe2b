// What a virtual unit is: its model, identity and behaviour settings.
#pragma once

#include "platform/usb/UsbDevice.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

inline constexpr uint16_t kVendorId = 0x133E;
inline constexpr uint16_t kProductNormal = 0x0815;     // the operating system runs
inline constexpr uint16_t kProductBootLoader = 0x0816; // the boot loader runs

enum class Model { Nx, Nx2, Brio };
enum class Mode { Normal, BootLoader };

struct ModelInfo {
    const char* key;     // name in ORVIX_UNITS
    const char* product; // USB product text
    uint16_t bcdDevice;
    char generation;  // first character of the serial number
    char letter;      // model letter, second character
    int packageModel; // the model's number in the firmware package
};
const ModelInfo& modelInfo(Model model);
std::optional<Model> modelFromKey(const std::string& key);

// Where the factory put the unit's information block: at 0x7FFFA0 and at the older address
// 0x40FFA0, at the older address only, or nowhere.
enum class InfoBlock { Both, OlderOnly, None };

// What the unit plays on its audio input: a ramp per channel that tests predict sample by sample;
// silence with its time-stamp clock's spike and the tone its notes play (TimestampClock.h); or the
// same clock with its parts playing the notes it receives (VoiceRenderer.h).
enum class InputSignal { Ramp, TimestampClock, Voice };

// The release before the package's operating system (the unit option os=old).
inline constexpr uint16_t kOldOsVersion = 516;
inline constexpr const char* kOldOsText = "5.1.6.00";

struct UnitConfig {
    Model model = Model::Nx;
    Mode mode = Mode::Normal;
    platform::usb::Speed speed = platform::usb::Speed::High;
    std::string serial;         // 11 characters; empty: a default for the model
    std::string userName;       // up to 31 characters kept in the information block; empty: none
    int32_t clockOffsetPpm = 0; // the unit's sample clock against the bus
    InputSignal inputSignal = InputSignal::Ramp;
    uint16_t bootLoaderVersion = 0x0102;
    std::string product;               // USB product text; empty: the model's
    std::optional<uint16_t> bcdDevice; // device release number; none: the model's
    InfoBlock infoBlock = InfoBlock::Both;
    bool flashRecord = true; // the information block carries a "FLSH" record
    // The operating system installed: the package's for the model unless a version or text is
    // given; with osInstalled false the operating-system banks are blank.
    bool osInstalled = true;
    uint16_t osVersion = 0; // byte 0 x 128 + byte 1 of the operating-system record; 0: the package's
    std::string osText;     // empty: the package's
    bool installComplete = true; // the mark of a completed update (flash byte 0x5F8000 = 0x00)
    std::string manufacturer = "Orvix";

    std::string productText() const;
    uint16_t deviceRelease() const;
};

// A default serial number for the unit of that model plugged n-th (from 1).
std::string defaultSerial(Model model, unsigned n);

} // namespace sim
