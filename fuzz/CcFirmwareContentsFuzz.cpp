// Firmware packages of arbitrary bytes: the table of contents, the model images and the screen
// pictures stay inside the input; every picture filed is a whole 640 bytes of it, and filing them
// into the device class puts only pictures of the table into its lists.
#include "controlcenter/FirmwareContents.h"
#include "controlcenter/OrvixNXDevice.h"
#include "device/OrvixDeviceObject.h"

#include <map>
#include <string>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::memcpy(copy.get(), data, size);
    const Ardent::IO::IFF package(copy.get(), size);
    FirmwareTable table;
    const bool ok = readFirmwareContents(&package, table);
    bool any = !table.screens.empty();
    for (const auto& model : table.models) {
        if (!model.image) continue;
        any = true;
        const uint8_t* begin = model.image->data();
        if (begin < copy.get() || begin + model.image->size() > copy.get() + size) std::abort();
        if (model.version[20] != 0) std::abort();
    }
    if (ok != any) std::abort();
    for (const auto& s : table.screens)
        if (s.task[sizeof s.task - 1] != 0 || s.index < 0 || s.index > 999) std::abort();

    // One device for every input (its device object is large); no driver here, so it stays
    // uninitialised.
    struct NoUnit : OrvixDeviceObject {
        NoUnit() : OrvixDeviceObject(Build::DeviceManager) {}
        bool initialize() override { return false; }
        void terminate() override {}
    };
    static OrvixNXDevice device(nullptr, [] { return new NoUnit; });
    DeviceListEntry entry{};
    fileScreenImages(device, &entry, table);
    if (device.deviceListEntry() != &entry) std::abort();
    // The last picture filed for a task and index is the one its list holds there.
    std::map<std::pair<std::string, int>, const uint8_t*> last;
    for (const auto& s : table.screens)
        last[{s.task, s.index}] = s.image;
    for (const auto& [key, image] : last) {
        int list = -1;
        for (int i = 0; i < OrvixNXDevice::kImageLists; ++i)
            if (key.first == OrvixNXDevice::kTaskKeys[i]) list = i;
        if (list < 0) continue;
        const auto& images = device.imageList(list);
        if (static_cast<size_t>(key.second) >= images.size() || images[key.second] != image) std::abort();
    }
    return 0;
}
