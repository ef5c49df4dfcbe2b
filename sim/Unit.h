// What a virtual unit is: its model, identity and behaviour settings.
#pragma once

#include "platform/usb/UsbDevice.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

inline constexpr uint16_t kVendorId = 0x133E;
inline constexpr uint16_t kProductNormal = 0x0815;      // the operating system runs
inline constexpr uint16_t kProductBootLoader = 0x0816;  // the boot loader runs

enum class Model { Nx, Nx2, Brio };
enum class Mode { Normal, BootLoader };

struct ModelInfo {
    const char* key;      // name in ORVIX_UNITS
    const char* product;  // USB product text
    uint16_t bcdDevice;
    char generation;  // first character of the serial number
    char letter;      // model letter, second character
};
const ModelInfo& modelInfo(Model model);
std::optional<Model> modelFromKey(const std::string& key);

struct UnitConfig {
    Model model = Model::Nx;
    Mode mode = Mode::Normal;
    platform::usb::Speed speed = platform::usb::Speed::High;
    std::string serial;          // 11 characters; empty: a default for the model
    std::string userName;        // up to 31 characters kept in the information block; empty: none
    int32_t clockOffsetPpm = 0;  // the unit's sample clock against the bus
    uint16_t bootLoaderVersion = 0x0102;
    uint16_t osVersion = 260;  // byte 0 x 128 + byte 1 of the operating-system record
    std::string osText = "NXOS 2.04";
    std::string manufacturer = "Orvix";
};

// A default serial number for the unit of that model plugged n-th (from 1).
std::string defaultSerial(Model model, unsigned n);

}  // namespace sim
