// Fuzz target: a client's hardware mixer block applied over the block the driver built for a device
// of the mixer table. Byte 0 picks the row, byte 1 the device of the row and how the device answers;
// the rest is the 3,844-byte block (shorter inputs are completed with zeros). The driver's structure
// must survive whatever the block holds.
#include "driver/devices/DeviceMixer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Answers every read with bytes of its own and every write with success; or gives up on everything.
class AnswerPort : public DeviceRequestPort {
public:
    explicit AnswerPort(uint8_t mode) : mode(mode) {}
    NTSTATUS controlRequest(uint8_t direction, uint8_t, uint8_t, uint8_t request, uint16_t value, uint16_t index,
                            void* data, uint32_t& length, bool, int32_t) override {
        if (mode & 0x80) {
            length = 0;
            return STATUS_CANCELLED;
        }
        if (direction && data) {
            auto* bytes = static_cast<uint8_t*>(data);
            for (uint32_t i = 0; i < length; ++i)
                bytes[i] = static_cast<uint8_t>(request * 31 + value * 7 + index + i * mode);
        }
        return STATUS_SUCCESS;
    }
    bool deviceGone() const override { return false; }
    void pause(int32_t) override {}
    uint8_t mode;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto rows = DeviceMixerTable::rows();
    const DeviceMixerRow& row = rows[data[0] % rows.size()];
    const DeviceRow& device = row.devices[data[1] % row.devices.size()];
    const DeviceIdentity id{device.vendorId, static_cast<uint16_t>(device.productId), 0};
    AnswerPort port(data[1]);
    DeviceMixer mixer(port);
    DeviceMixerInfo current;
    mixer.buildDeviceMixer(id, current, [&](uint32_t, uint32_t, uint32_t) { return (data[0] & 0x40) != 0; });
    DeviceMixerInfo fresh{};
    std::memcpy(&fresh, data + 2, std::min(size - 2, sizeof fresh));
    bool restart = false;
    mixer.applyDeviceMixer(id, current, fresh, restart);
    // The structure is the driver's.
    const MixerControlGroup* groups[3][2] = {
        {&current.Out, &fresh.Out}, {&current.In, &fresh.In}, {&current.Monitor, &fresh.Monitor}};
    for (auto& g : groups) {
        if (g[0]->count != g[1]->count || g[0]->mode != g[1]->mode || g[0]->selectorUnit != g[1]->selectorUnit)
            std::abort();
        for (int i = 0; i < 8; ++i) {
            const MixerControl &a = g[0]->controls[i], &b = g[1]->controls[i];
            if (std::memcmp(a.name, b.name, sizeof a.name) || a.channels != b.channels ||
                a.firstChannel != b.firstChannel || a.volumeUnit != b.volumeUnit || a.muteUnit != b.muteUnit)
                std::abort();
        }
    }
    if (fresh.syncCount != current.syncCount || !isValidSelection(current.syncCount, fresh.SyncSelection))
        if (fresh.SyncSelection != current.SyncSelection) std::abort();
    return 0;
}
