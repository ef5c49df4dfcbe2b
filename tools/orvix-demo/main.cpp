// The demonstration host: drives the deliverables the way a user's setup would and reports what
// it did. It grows with each capability of the system.
#include "librarian/FileNode.h"
#include "librarian/PatchLibraryDecoder.h"
#include "model/DeviceDescription.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"
#include "model/RemoteDevice.h"
#include "platform/clock/Clock.h"
#include "platform/registry/Root.h"
#include "platform/usb/Machine.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/Handles.h"
#include "platform/win32/SetupApi.h"
#include "driver/HVKernelDevice.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/utsname.h>
#include <vector>

namespace {

// A string descriptor as text (its UTF-16 code units below 128; others as '?').
std::string stringOf(platform::usb::UsbDevice& device, uint8_t index) {
    if (index == 0) return {};
    auto bytes = device.stringDescriptor(index, 0x0409);
    std::string text;
    for (size_t i = 2; i + 1 < bytes.size() && i < bytes[0]; i += 2) {
        unsigned unit = bytes[i] | (bytes[i + 1] << 8);
        text += unit < 128 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// One request that answers at once, as a client sends it.
bool ask(HANDLE h, uint32_t code, void* buffer, uint32_t length, void* input = nullptr, uint32_t inputLength = 0) {
    DWORD bytes = 0;
    return DeviceIoControl(h, code, input, inputLength, buffer, length, &bytes, nullptr) != FALSE;
}

// The driver as a client sees it: the unit's interface, its strings, versions and stream settings.
void reportDriver() {
    HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::string path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (set != INVALID_HANDLE_VALUE && SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, 0, &data)) {
        char buffer[512];
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof buffer, nullptr, nullptr)) path = detail->DevicePath;
    }
    if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
    std::printf("\nDriver ORVIXUSB\n");
    if (path.empty()) {
        std::printf("  no unit serves the driver's interface\n");
        return;
    }
    std::printf("  interface %s\n", path.c_str());
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("  the unit did not open (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return;
    }
    char manufacturer[256] = {}, product[256] = {};
    ask(h, HVIOCTL_GET_MANUFACTURER_STRING, manufacturer, sizeof manufacturer);
    ask(h, HVIOCTL_GET_PRODUCT_STRING, product, sizeof product);
    PropertyCommand serial{};
    serial.command = 40;
    ask(h, HVIOCTL_EPT_COMMAND, &serial, sizeof serial, &serial, sizeof serial);
    std::printf("  unit: %s %s, serial %s\n", manufacturer, product, reinterpret_cast<const char*>(serial.payload));
    uint32_t interfaceVersion = 0, driverVersion = 0, highSpeed = 0;
    ask(h, HVIOCTL_GET_INTERFACE_VERSION, &interfaceVersion, 4);
    ask(h, HVIOCTL_GET_DRIVER_VERSION, &driverVersion, 4);
    ask(h, HVIOCTL_GET_HIGH_SPEED, &highSpeed, 4);
    std::printf("  interface version %u, driver version %u.%u.%u.%u, %s speed\n", interfaceVersion,
                driverVersion >> 24, driverVersion >> 16 & 0xFF, driverVersion >> 8 & 0xFF, driverVersion & 0xFF,
                highSpeed ? "high" : "full");
    DeviceSettingsHeader settings{};
    if (ask(h, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings)) {
        const CurrentConfig& c = settings.config;
        std::printf("  stream: %d Hz, %d in / %d out channels, %d / %d bits, configuration %d\n", c.rate,
                    c.inChannels, c.outChannels, c.inBits, c.outBits, c.configuration);
        std::printf("  performance mode %u: %u-frame buffers, latency %u in / %u out frames\n",
                    settings.performanceMode, settings.bufferSize, settings.inputLatency, settings.outputLatency);
    }
    CloseHandle(h);
}

void reportMachine() {
    using namespace std::chrono_literals;
    platform::Clock::VirtualScope clock;
    if (!std::getenv("ORVIX_UNITS")) setenv("ORVIX_UNITS", "nx", 1);
    auto& machine = platform::Machine::get();
    std::printf("\nVirtual machine (ORVIX_UNITS=%s)\n", std::getenv("ORVIX_UNITS"));
    if (!machine.startError().empty()) std::printf("  units not plugged: %s\n", machine.startError().c_str());
    auto& bus = machine.bus();
    int units = 0;
    for (auto id : bus.devices()) {
        auto device = bus.device(id);
        if (!device) continue;
        auto d = device->deviceDescriptor();
        bool hub = bus.isHub(id);
        std::printf("  %-4s %04X:%04X rev %04X  %s%s%s  (%s speed%s)\n", hub ? "hub" : "unit", d.idVendor,
                    d.idProduct, d.bcdDevice, stringOf(*device, d.iProduct).c_str(),
                    d.iSerialNumber ? "  serial " : "", stringOf(*device, d.iSerialNumber).c_str(),
                    bus.deviceSpeed(id) == platform::usb::Speed::High ? "high" : "full",
                    bus.parentHub(id) != platform::usb::kRootHub ? ", behind a hub" : "");
        units += hub ? 0 : 1;
    }
    const uint32_t firstFrame = bus.currentFrame();
    for (int step = 0; step < 25; ++step) {
        clock.clock().settle();
        clock.clock().advance(10ms);
    }
    clock.clock().settle();
    std::printf("  %d unit(s) on the bus; 250 virtual ms ran %u bus frames\n", units,
                bus.currentFrame() - firstFrame);
    reportDriver();
    clock.clock().settle();
    platform::Machine::shutdown();
}

// The synth model as the plug-in will hold it, with its outgoing MIDI captured here because no
// device object is attached yet.
class CapturingModel : public CRemoteDevice {
public:
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        sent.emplace_back(data, data + length);
        return true;
    }
    std::vector<std::vector<uint8_t>> sent;
};

std::string hex(const std::vector<uint8_t>& bytes, size_t most = 16) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        out += b;
    }
    if (bytes.size() > most) out += "...";
    return out;
}

// Loads the full model's descriptions, edits a sound parameter, renders part 1's single dump and
// stores it in a patch library file in `outDir`.
void reportModel(const std::string& outDir) {
    std::printf("\nPlug-in model (full model: remotedevice.xml + editordevice.xml)\n");
    CapturingModel model;
    // Status parameters the plug-in's start-up makes before the descriptions are read.
    auto* error = new CParameter();
    error->init("Error", 0, 9, 0, false, -1);
    model.registerParameter("SystemStatus", error);
    auto* connected = new CParameter();
    connected->init("Connected", 0, 1, 0, false, -1);
    model.registerParameter("Hardware", connected);
    model.setDeviceDescriptionName("remotedevice.xml");
    const size_t before = model.getParameters().size();
    LoadDeviceDescriptions(&model);
    std::printf("  loaded %zu banks, %zu parameters, %zu value lists, %zu conditions, %zu MIDI templates\n",
                model.getBanks().size(), model.getParameters().size() - before, model.getValueLists().size(),
                model.getConditions().size(), model.getMidiMessages().size());

    if (CParameterInstance* cutoff = model.findParameterInstance("Filter 1/Cutoff", 0)) {
        model.sent.clear();
        cutoff->setNormalized(0.25f, true);
        std::printf("  part 1 \"Filter 1/Cutoff\" set to 25%%: value %d (\"%s\"), sent %s\n", cutoff->getValue(),
                    cutoff->getValueText().c_str(), model.sent.empty() ? "nothing" : hex(model.sent.back()).c_str());
    }

    CMidiMessage* single = model.findMidiMessage("OrvixNX_Singledump");
    if (!single || single->getLength() != SingleDump::kLength) {
        std::printf("  no single dump template\n");
        return;
    }
    std::vector<uint8_t> dump(single->getLength());
    single->writeAll(dump.data(), 0);
    std::printf("  part 1 single dump: %zu bytes, %s\n", dump.size(), hex(dump, 12).c_str());

    // A new library starts from the empty one, as the librarian creates it.
    CPatchLibrarySMFDecoder writer(kEmptyPatchLibrary, sizeof kEmptyPatchLibrary);
    writer.setTexts("Orvix demo", "Rendered by orvix-demo", "");
    writer.beginWrite();
    writer.selectBank(0);
    writer.addPatch(dump.data(), static_cast<uint32_t>(dump.size()));
    std::unique_ptr<uint8_t[]> image;
    size_t size = 0;
    const std::string path = outDir + "/Demo Patches.mid";
    if (!writer.buildImage(image, size) || !writeFileAtomically(path, image.get(), size)) {
        std::printf("  could not write %s\n", path.c_str());
        return;
    }
    CPatchLibrarySMFDecoder reader(image.get(), size);
    std::vector<LibraryEntry> entries;
    reader.selectBank(0);
    reader.decodeBank(entries);
    std::printf("  patch library written: %s (%zu bytes, %zu patch read back)\n", path.c_str(), size,
                entries.size());
}

}  // namespace

int main() {
    utsname u{};
    uname(&u);
    std::printf("Orvix NX software demonstration\n");
    std::printf("  build:    %s, %s\n", ORVIX_BUILD_TYPE, ORVIX_COMPILER);
    std::printf("  platform: %s %s %s\n", u.sysname, u.release, u.machine);
    std::printf("  root:     %s\n", platform::orvixRoot().c_str());
    reportMachine();
    const char* out = std::getenv("ORVIX_DEMO_OUT");
    const std::string outDir = out && *out ? out : "demo-output";
    std::filesystem::create_directories(outDir);
    reportModel(outDir);
    std::printf("\nNot yet here: audio streaming, the plug-in and the programs join this report as they arrive.\n");
    return 0;
}
