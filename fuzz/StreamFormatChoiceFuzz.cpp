// The stream format choice over descriptor summaries and remembered choices from anywhere: the
// driver's reply and the registry are outside input. Nothing may be read outside the records, a
// table flag must say what the search finds, and a choice made by the search or from memory must be
// a configuration the summary offers.
//
// Input: byte 0 flags (1 high speed, 2 settings unreadable, 4 a remembered choice, 8 a measured
// clock, 16 the summary bytes as they lie), byte 1 the device identity, byte 2 the rate, then the
// remembered choice (5 x 32-bit, as the registry's "Last_<rate>" values hold them), the current
// configuration (6 x 32-bit) and the summary. Packed, the summary's fields follow each other in the order of
// its counts (header, configuration, interface, alternate settings), so short inputs reach every slot; the
// counts themselves are kept as given.
#include "device/ClientDeviceLists.h"
#include "device/HVDeviceProxy.h"
#include "device/StreamFormatChoice.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Identity {
    uint16_t vendor, product, release;
};
constexpr Identity kIdentities[] = {
    {0x133E, 0x0815, 0}, {0x0A92, 0x0111, 0},      {0x0A4A, 0x0003, 0}, {0x0A4A, 0xD064, 0},
    {0x0644, 0x8017, 0}, {0x1ACC, 0x0102, 0},      {0x0A4E, 0x4040, 0}, {0x0A4E, 0x2040, 0},
    {0x0A4A, 0x0014, 0}, {0x0A4A, 0x6A02, 0x0200},
};
constexpr int32_t kRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000, 22050, 0, -1};
constexpr size_t kHeader = 3 + 5 * 4 + 6 * 4;

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Copies what is left of `n` bytes; false once the input ran out.
    bool copy(void* to, size_t n) {
        const size_t k = std::min(n, size_ - pos_);
        std::memcpy(to, data_ + pos_, k);
        pos_ += k;
        return k == n;
    }
    int32_t i32() {
        int32_t v = 0;
        copy(&v, 4);
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void unpack(Reader& in, DeviceDescriptorInfo& d) {
    if (!in.copy(&d, offsetof(DeviceDescriptorInfo, configurations))) return;
    for (uint32_t c = 0; c < std::min<uint32_t>(d.configurationCount, 4); ++c) {
        ConfigInfo& config = d.configurations[c];
        if (!in.copy(&config, offsetof(ConfigInfo, interfaces))) return;
        for (uint32_t i = 0; i < std::min<uint32_t>(config.interfaceCount, 16); ++i) {
            InterfaceInfo& interface = config.interfaces[i];
            if (!in.copy(&interface, offsetof(InterfaceInfo, formats))) return;
            for (uint32_t f = 0; f < std::min<uint32_t>(interface.formatCount, 16); ++f)
                if (!in.copy(&interface.formats[f], sizeof(AltSettingFormat))) return;
        }
    }
}

class FuzzDevice : public HVDeviceProxy {
public:
    FuzzDevice() : HVDeviceProxy(1) {}
    DeviceDescriptorInfo& summary() { return ownDescriptorInfo(); }
    void setHighSpeed(bool on) { highSpeed = on ? 1 : 0; }
    bool getStreamSettings(DeviceSettingsHeader& out) override {
        out = settings;
        return readable;
    }
    DeviceSettingsHeader settings{};
    bool readable = true;
};

bool validChoice(const CurrentConfig& c) {
    auto direction = [](int32_t channels, int32_t bits) {
        return channels >= 0 && channels <= kStreamChannelCount && resolutionForBits(bits) >= 0;
    };
    return direction(c.inChannels, c.inBits) && direction(c.outChannels, c.outBits) &&
           (c.inChannels > 0 || c.outChannels > 0) && c.configuration >= 0 &&
           c.configuration < kStreamConfigurationCount;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint8_t flags = data[0];
    // Reused between inputs: fresh allocations of these sizes cost more than the search.
    static FuzzDevice* const device = new FuzzDevice;
    static StreamFormatTable* const table = new StreamFormatTable;
    std::memset(&device->summary(), 0, sizeof(DeviceDescriptorInfo));
    device->settings = {};
    Reader in(data + 3, size - 3);
    RememberedFormat remembered;
    remembered.present = (flags & 4) != 0;
    remembered.inChannels = in.i32();
    remembered.inBits = in.i32();
    remembered.outChannels = in.i32();
    remembered.outBits = in.i32();
    remembered.configuration = in.i32();
    CurrentConfig& current = device->settings.config;
    current = {in.i32(), in.i32(), in.i32(), in.i32(), in.i32(), in.i32()};
    if (flags & 16)
        in.copy(&device->summary(), sizeof(DeviceDescriptorInfo));
    else
        unpack(in, device->summary());
    if (data[1] < std::size(kIdentities)) {
        const Identity& id = kIdentities[data[1]];
        device->summary().vendorId = id.vendor;
        device->summary().productId = id.product;
        device->summary().bcdDevice = id.release;
    }
    device->setHighSpeed(flags & 1);
    device->readable = (flags & 2) == 0;
    device->settings.clock.measuredRate = (flags & 8) ? static_cast<uint32_t>(current.rate) : 0;
    const int32_t rate = kRates[data[2] % std::size(kRates)];

    device->buildFormatTable(*table);
    if (table->configurationCount > kStreamConfigurationCount) std::abort();
    // Spot checks: flags chosen by the input agree with the search.
    for (size_t k = 0; k < 8; ++k) {
        const uint8_t h = data[(k * 7 + 1) % size];
        const uint32_t c = h & 3;
        const int b = (h >> 2) % kStreamRateCount;
        const int r = (h >> 5) & 3;
        const int ch = data[(k * 13 + 2) % size] % kStreamChannelCount;
        const bool output = k & 1;
        const auto bits = static_cast<uint8_t>(bitsForResolution(r));
        const auto channels = static_cast<uint8_t>(ch + 1);
        const auto rateValue = static_cast<uint32_t>(rateForIndex(b));
        const bool found =
            findStreamFormat(device->descriptorInfo(), c, rateValue, bits, channels, true, output).found ||
            findStreamFormat(device->descriptorInfo(), c, rateValue, bits, channels, false, output).found;
        const StreamFormatSlot& slot = table->configurations[c];
        if (((output ? slot.output : slot.input)[b][r][ch] != 0) != found) std::abort();
    }

    bool changed = false;
    CurrentConfig result{};
    const bool chosen = ChooseStreamFormat(*device, rate, changed, result, remembered);
    const bool keepsCurrent =
        device->isHighSpeed() && isListedDevice(kKeepConfigurationAtHighSpeed, device->identity());
    if (chosen && (result.rate != rate || (!keepsCurrent && !validChoice(result)))) std::abort();
    if (!chosen && changed) std::abort();
    return 0;
}
