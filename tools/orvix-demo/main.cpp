// The demonstration host: drives the deliverables the way a user's setup would and reports what
// it did. It grows with each capability of the system. It checks what it shows: a section that
// failed is named on standard error at the end, and the exit code is 1 (2 for an argument or an
// ORVIX_UNITS setting it cannot read).
#include "base/CommandLine.h"
#include "librarian/FileNode.h"
#include "librarian/PatchLibraryDecoder.h"
#include "model/MidiMemoryQueue.h"
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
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
#include "sim/MidiBrain.h"
#include "sim/Synthesizer.h"
#include "sim/UsbMidi.h"
#include "tools/firmware/GeneratedPackage.h"
#include "tools/orvix-demo/DemoChecks.h"
#include "tools/orvix-demo/EditorPages.h"
#include "tools/orvix-demo/PlugInHost.h"
#include "tools/orvix-demo/Programs.h"
#include "tools/orvix-demo/ShellHost.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

// Passed to the command line parser in main(). The exit codes it names are those main() returns: 1
// comes from DemoChecks::finish, 2 from a setting that cannot be read.
constexpr const char* kUsage =
    "usage: orvix-demo [-h | --help]\n"
    "The demonstration of `make run`: installs the generated firmware package under ORVIX_ROOT, runs\n"
    "reflash headless, plugs the virtual units of ORVIX_UNITS (default nx), loads OrvixControl.so as a\n"
    "VST 2 host does and plays a note through it, loads the shell's VST 3 bundle, and writes what it\n"
    "made into ORVIX_DEMO_OUT (default ./demo-output). It ends with 1, naming each section that\n"
    "failed, and with 2 for an argument or an ORVIX_UNITS setting it cannot read.\n";

// The generated package installed where the programs read it. An installed copy that cannot be
// replaced (a read-only root) still serves when it holds the same bytes.
bool installPackage(std::string& said) {
    // Tried in order: read the generated bytes, find the target path, install, and last compare
    // with what is already there. Each way out fills `said`, which main() prints and also hands to
    // the checks, so a new return path needs its own text.
    const std::vector<uint8_t> generated = firmware_package::generatedBytes();
    if (generated.empty()) {
        said = std::string("the generated package ") + ORVIX_FIRMWARE_PACKAGE + " cannot be read";
        return false;
    }
    std::string path;
    if (!Ardent::expandFolderMacros(path, firmware_package::kInstalledPath)) {
        said = "the program files folder under " + platform::orvixRoot() + " cannot be made";
        return false;
    }
    // Cleared first because errno keeps its value from earlier calls. If the install fails without
    // setting it, the report says "not written" instead of naming an unrelated old error.
    errno = 0;
    if (firmware_package::install(generated)) {
        said = "firmware package installed at " + path;
        return true;
    }
    const std::string why = errno ? std::strerror(errno) : "not written";
    // Reading through stream buffer iterators leaves the stream's state flags alone, so
    // `installed` still tells below whether the file could be opened. A file that cannot be opened
    // is never taken for a match.
    std::ifstream installed(path, std::ios::binary);
    const std::vector<uint8_t> there((std::istreambuf_iterator<char>(installed)), std::istreambuf_iterator<char>());
    if (installed && there == generated) {
        said = "firmware package already installed at " + path + " (not replaced: " + why + ")";
        return true;
    }
    said = "could not install the firmware package at " + path + ": " + why;
    return false;
}

// A string descriptor as text (its UTF-16 code units below 128; others as '?').
std::string stringOf(platform::usb::UsbDevice& device, uint8_t index) {
    // In USB descriptors index 0 means "no string". Returning empty text here lets reportMachine()
    // print a missing serial number without testing for it.
    if (index == 0) return {};
    auto bytes = device.stringDescriptor(index, 0x0409);
    std::string text;
    // Bytes 0 and 1 are the descriptor's length and type, so text begins at 2. The vector's size
    // is tested before bytes[0] is read, which covers an empty answer, and an odd last byte is
    // dropped. With a declared length of 6, the units at 2 and 4 give two characters.
    for (size_t i = 2; i + 1 < bytes.size() && i < bytes[0]; i += 2) {
        // Code units arrive low byte first: 0x4F 0x00 becomes 0x004F, 'O'.
        unsigned unit = bytes[i] | (bytes[i + 1] << 8);
        text += unit < 128 ? static_cast<char>(unit) : '?';
    }
    return text;
}

// One request that answers at once, as a client sends it.
bool ask(HANDLE h, uint32_t code, void* buffer, uint32_t length, void* input = nullptr, uint32_t inputLength = 0) {
    // The null overlapped pointer makes the call wait for its result. The byte count is dropped,
    // so callers learn only success or failure and must initialise their buffers themselves.
    DWORD bytes = 0;
    return DeviceIoControl(h, code, input, inputLength, buffer, length, &bytes, nullptr) != FALSE;
}

// Writes every byte, with a space before each but the first. The four characters of `b` hold
// exactly that space, two digits and the terminator.
std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string text;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%s%02X", text.empty() ? "" : " ", v);
        text += b;
    }
    return text;
}

// A system-exclusive message over the data pipe, as the plug-in sends the unit its edits: the
// client lends the driver its reader ring and event, writes USB-MIDI packets on cable 2 and reads
// the unit's answer from the ring.
void reportDataPipe(HANDLE h, platform::Clock& clock) {
    using namespace std::chrono_literals;
    // The loop runs over the whole bus, so with several synthesizers the last one decides. If its
    // brain is not a recording one, the section ends silently, since there would be nothing to
    // compare the sent bytes with.
    std::shared_ptr<sim::RecordingBrain> brain;
    auto& bus = platform::Machine::get().bus();
    for (auto id : bus.devices())
        if (auto unit = std::dynamic_pointer_cast<sim::Synthesizer>(bus.device(id)))
            brain = std::dynamic_pointer_cast<sim::RecordingBrain>(unit->brain());
    if (!brain) return;
    auto ring = std::make_unique<DataPipeReaderRing>();
    // Auto-reset and not signalled at the start: the zero-timeout wait further down can only
    // succeed if something set the event meanwhile, and that wait resets it.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ring->header.capacity = 32768;
    ring->event = reinterpret_cast<uintptr_t>(event);
    // The ring's capacity and event are filled in before it is lent. The read is armed only if the
    // attach succeeded, because || stops at the first failure.
    if (!ask(h, HVIOCTL_DATAPIPE_ATTACH_READER, ring.get(), sizeof *ring) ||
        !ask(h, HVIOCTL_DATAPIPE_REARM_READ, nullptr, 0)) {
        std::printf("  data pipe: the reader ring was not attached (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        CloseHandle(event);
        return;
    }
    const std::vector<uint8_t> sysex = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x70, 0x00, 0x05, 0x40, 0xF7};
    sim::UsbMidiEncoder encoder(2);
    std::vector<sim::UsbMidiPacket> packets;
    // A USB-MIDI packet is four bytes and carries up to three bytes of a system-exclusive message,
    // so these 11 bytes need four packets (3+3+3+2), 16 bytes on the pipe.
    encoder.encode(sysex, packets);
    std::vector<uint8_t> bytes;
    for (const auto& p : packets)
        bytes.insert(bytes.end(), p.begin(), p.end());
    const bool written = ask(h, HVIOCTL_DATAPIPE_WRITE, bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Virtual time moves only when it is advanced, so the loop must drive the clock for the
    // transfer to happen. It stops once all 11 bytes have reached the brain, or after 20 virtual
    // milliseconds, so a lost message cannot hang the run.
    for (int step = 0; step < 20 && brain->bytes(2).size() < sysex.size(); ++step) {
        clock.settle();
        clock.advance(1ms);
    }
    std::printf("  data pipe: %s %zu-byte system-exclusive message on cable 2 in %zu USB-MIDI packets\n",
                written ? "sent a" : "could not send the", sysex.size(), packets.size());
    std::printf("  the unit received on cable 2: %s\n", hexOf(brain->bytes(2)).c_str());
    const std::vector<uint8_t> reply = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x71, 0x7F, 0xF7};
    brain->send(2, reply);
    // The fill count is changed from the driver's side, hence the atomic reads. The loop ends at
    // the first nonzero value or after 20 steps. The nine-byte reply takes three packets, so a
    // complete answer shows as 12 bytes.
    for (int step = 0; step < 20 && std::atomic_ref<uint32_t>(ring->header.fill).load() == 0; ++step) {
        clock.settle();
        clock.advance(1ms);
    }
    const uint32_t fill = std::atomic_ref<uint32_t>(ring->header.fill).load();
    std::printf("  its answer came back through the reader ring: %u bytes (%u packets), event %s\n", fill, fill / 4,
                WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? "signalled" : "not signalled");
    // The driver holds pointers to the ring and the event, so it has to let go before the event is
    // closed here and the ring is freed on return.
    ask(h, HVIOCTL_DATAPIPE_DETACH_READER, nullptr, 0);
    CloseHandle(event);
}

// The driver as a client sees it: the unit's interface, its strings, versions and stream settings.
void reportDriver(platform::Clock& clock) {
    // Finds the interface path through SetupAPI, opens it, prints the answers to a series of
    // requests and lends the open handle to reportDataPipe(). Only the first interface, index 0,
    // is looked at, whatever the number of units.
    HDEVINFO set = SetupDiGetClassDevsA(&kHVDeviceInterfaceGuidValue, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    std::string path;
    SP_DEVICE_INTERFACE_DATA data{};
    // SetupAPI checks cbSize to know the structure's layout and refuses the call if it is not set.
    data.cbSize = sizeof data;
    if (set != INVALID_HANDLE_VALUE && SetupDiEnumDeviceInterfaces(set, nullptr, &kHVDeviceInterfaceGuidValue, 0, &data)) {
        char buffer[512];
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer);
        // Here cbSize is the size of the fixed structure, not of the buffer; the buffer's own 512
        // bytes go in as a separate argument.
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
    // Zeroed so that a refused request prints as an empty string instead of stray memory; the
    // results of these requests are not tested.
    char manufacturer[256] = {}, product[256] = {};
    ask(h, HVIOCTL_GET_MANUFACTURER_STRING, manufacturer, sizeof manufacturer);
    ask(h, HVIOCTL_GET_PRODUCT_STRING, product, sizeof product);
    PropertyCommand serial{};
    // One structure serves as request and answer: the reply overwrites it in place, and the text
    // is then read from its payload.
    serial.command = 40;
    ask(h, HVIOCTL_EPT_COMMAND, &serial, sizeof serial, &serial, sizeof serial);
    std::printf("  unit: %s %s, serial %s\n", manufacturer, product, reinterpret_cast<const char*>(serial.payload));
    uint32_t interfaceVersion = 0, driverVersion = 0, highSpeed = 0;
    ask(h, HVIOCTL_GET_INTERFACE_VERSION, &interfaceVersion, 4);
    ask(h, HVIOCTL_GET_DRIVER_VERSION, &driverVersion, 4);
    ask(h, HVIOCTL_GET_HIGH_SPEED, &highSpeed, 4);
    // The driver version packs four numbers into one word, highest byte first: 0x01020304 prints
    // as 1.2.3.4. Shifts bind tighter than &, so each part is shifted before it is masked.
    std::printf("  interface version %u, driver version %u.%u.%u.%u, %s speed\n", interfaceVersion,
                driverVersion >> 24, driverVersion >> 16 & 0xFF, driverVersion >> 8 & 0xFF, driverVersion & 0xFF,
                highSpeed ? "high" : "full");
    DeviceSettingsHeader settings{};
    // Printed only on success, because a zeroed header would otherwise read like a real stream of
    // 0 Hz.
    if (ask(h, HVIOCTL_GET_DEVICE_SETTINGS, &settings, sizeof settings)) {
        const CurrentConfig& c = settings.config;
        std::printf("  stream: %d Hz, %d in / %d out channels, %d / %d bits, configuration %d\n", c.rate,
                    c.inChannels, c.outChannels, c.inBits, c.outBits, c.configuration);
        std::printf("  performance mode %u: %u-frame buffers, latency %u in / %u out frames\n",
                    settings.performanceMode, settings.bufferSize, settings.inputLatency, settings.outputLatency);
    }
    reportDataPipe(h, clock);
    CloseHandle(h);
}

void reportMachine(DemoChecks& checks) {
    using namespace std::chrono_literals;
    // Puts the section on virtual time before the machine is first used. Declared first, the scope
    // also outlives the shutdown at the end of the function, so the machine never sees the clock
    // change under it.
    platform::Clock::VirtualScope clock;
    if (!std::getenv("ORVIX_UNITS")) setenv("ORVIX_UNITS", "nx", 1);
    auto& machine = platform::Machine::get();
    std::printf("\nVirtual machine (ORVIX_UNITS=%s)\n", std::getenv("ORVIX_UNITS"));
    if (!machine.startError().empty()) std::printf("  units not plugged: %s\n", machine.startError().c_str());
    // A start error is recorded but does not end the section: whatever did get plugged is still
    // listed below.
    checks.expect(machine.startError().empty(), "machine", machine.startError());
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
        // Hubs are listed but not counted, so a bus holding only a hub still fails the unit check
        // below.
        units += hub ? 0 : 1;
    }
    // The frame number is read before and after, and only the difference is printed, so frames
    // spent on start-up do not count. The 25 steps of 10 ms make the 250 virtual milliseconds
    // named in the text.
    const uint32_t firstFrame = bus.currentFrame();
    for (int step = 0; step < 25; ++step) {
        clock.clock().settle();
        clock.clock().advance(10ms);
    }
    clock.clock().settle();
    std::printf("  %d unit(s) on the bus; 250 virtual ms ran %u bus frames\n", units,
                bus.currentFrame() - firstFrame);
    checks.expect(units > 0, "machine", "no unit on the bus");
    reportDriver(clock.clock());
    clock.clock().settle();
    platform::Machine::shutdown();
}

// The synth model as the plug-in will hold it, with its outgoing MIDI captured here because no
// device object is attached yet.
class CapturingModel : public CRemoteDevice {
public:
    // Copies the message, so `sent` holds nothing that points into the caller's buffer. The two
    // trailing arguments are ignored.
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        sent.emplace_back(data, data + length);
        return true;
    }
    std::vector<std::vector<uint8_t>> sent;
};

// The status parameters, until the model builds its status banks itself.
void addStatusParameters(CRemoteDevice& model) {
    // Both callers run this before initialize(). The parameters are handed over as raw pointers
    // and not deleted here.
    auto* error = new CParameter();
    error->init("Error", 0, 9, 0, false, -1);
    model.registerParameter("SystemStatus", error);
    auto* connected = new CParameter();
    connected->init("Connected", 0, 1, 0, false, -1);
    model.registerParameter("Hardware", connected);
}

// Unlike hexOf(), this cuts long messages: a 524-byte dump shows its first 16 bytes and then
// "...".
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

// A queue that only collects: given to copyAllTo(), it turns a state queue into a plain list of
// blocks that reportBlocks() can walk.
struct BlockList : CMidiQueue {
    std::vector<std::vector<uint8_t>> blocks;
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        blocks.emplace_back(data, data + length);
        return true;
    }
};

// The order of the tests matters. Emptiness comes first because the next line reads b[0], and
// `maker` requires more than six bytes so that b[6] may be read. The 11-byte message that
// reportDataPipe() sends would be a "parameter message" here; its nine-byte reply would be an
// "other message".
std::string kindOf(const std::vector<uint8_t>& b) {
    if (b.empty()) return "empty block (no host automation bindings)";
    if (b[0] == 0xFF) return "host automation block";
    const bool maker = b.size() > 6 && b[0] == 0xF0 && b[1] == 0x00 && b[2] == 0x20 && b[3] == 0x33;
    if (maker && b.size() == 267 && b[6] == 0x11) return "multi dump";
    if (maker && b.size() == 524 && b[6] == 0x10) return "single dump";
    if (maker && b.size() == 11) return "parameter message";
    // The mask removes the channel, so 0xB0 to 0xBF all count as controllers.
    if (b.size() == 3 && (b[0] & 0xF0) == 0xB0) return "controller";
    return "other message";
}

// Consecutive blocks of one kind on one line each.
void reportBlocks(const std::vector<std::vector<uint8_t>>& blocks) {
    for (size_t i = 0; i < blocks.size();) {
        const std::string kind = kindOf(blocks[i]);
        // j ends one past the run, which is also the run's last block number counted from 1. One
        // dump followed by three controllers prints as "block 1" and "blocks 2-4: 3 x controller".
        // Since blocks[i] always matches its own kind, j moves at least once and the outer loop
        // ends.
        size_t j = i, bytes = 0;
        while (j < blocks.size() && kindOf(blocks[j]) == kind)
            bytes += blocks[j++].size();
        if (j - i == 1)
            std::printf("    block %zu: %s, %zu bytes\n", i + 1, kind.c_str(), bytes);
        else
            std::printf("    blocks %zu-%zu: %zu x %s, %zu bytes\n", i + 1, j, j - i, kind.c_str(), bytes);
        i = j;
    }
}

// Starts the full model as the plug-in's open does, edits a sound parameter, saves the plug-in
// state chunk into `outDir`, loads it into a second model and stores part 1's single dump in a
// patch library file.
void reportModel(const std::string& outDir) {
    std::printf("\nPlug-in model (%s: %s + %s, automation list %s)\n", kModelTable[0].name,
                kModelTable[0].remoteDeviceResource, kModelTable[0].editorDeviceResource,
                kModelTable[0].automationResource);
    // As the plug-in sets it up with parameter mapping off: the host automation list is read, and
    // the bindings stay out of the saved state.
    CapturingModel model;
    model.setModelDescriptor(&kModelTable[0]);
    model.setUseParameterMapping(false);
    model.setNumInputs(unsigned(kModelTable[0].audioInputs));
    model.setNumOutputs(unsigned(kModelTable[0].audioOutputs));
    addStatusParameters(model);
    model.initialize();
    std::printf("  started: %zu banks, %zu parameters, %zu value lists, %zu conditions, %zu MIDI templates\n",
                model.getBanks().size(), model.getParameters().size(), model.getValueLists().size(),
                model.getConditions().size(), model.getMidiMessages().size());
    char name[96];
    model.getHostParameterName(128 + 640 * 2 + 25, name, sizeof name);
    std::printf("  host automation: %d list entries bound (host index %d is \"%s\")\n",
                model.getAutomationCount(), 128 + 640 * 2 + 25, name);
    std::printf("  hardware: %s\n", model.getDeviceObject()
                                        ? "device object attached"
                                        : "no device object: this model runs on its own (the plug-in below reaches the unit)");
    std::printf("  initial state for the unit: %zu blocks, %u bytes\n", model.getStateQueue().count(),
                model.getStateQueueSize());

    // A null result means the model has no such parameter; the edit is then skipped and the rest
    // of the section still runs.
    if (CParameterInstance* cutoff = model.findParameterInstance("Filter 1/Cutoff", 0)) {
        // Emptied so that sent.back() below can only be a message caused by this edit, not one
        // left from initialize().
        model.sent.clear();
        cutoff->setNormalized(0.25f, true);
        std::printf("  part 1 \"Filter 1/Cutoff\" set to 25%%: value %d (\"%s\"), sent %s\n",
                    cutoff->getValue(), cutoff->getValueText().c_str(),
                    model.sent.empty() ? "nothing" : hex(model.sent.back()).c_str());
    }

    // The chunk is used three times: written to the file, split into blocks for the listing, and
    // loaded into the second model. It must therefore stay unchanged until loadState() below.
    uint8_t* chunk = nullptr;
    const uint32_t length = model.saveState(&chunk);
    const std::string chunkPath = outDir + "/plugin-state.chunk";
    if (!chunk || !writeFileAtomically(chunkPath, chunk, length)) {
        std::printf("  could not save the plug-in state\n");
        return;
    }
    CMidiMemoryQueue saved;
    saved.readBlob(chunk, length);
    BlockList savedBlocks;
    saved.copyAllTo(&savedBlocks, -1);
    std::printf("  plug-in state saved: %s (%u bytes)\n", chunkPath.c_str(), length);
    reportBlocks(savedBlocks.blocks);

    // Set up in the same order as the first model: descriptor, mapping, status parameters,
    // initialize, and only then the state. A plain CRemoteDevice is enough, since the report reads
    // its state queue and not its outgoing messages.
    CRemoteDevice restored;
    restored.setModelDescriptor(&kModelTable[0]);
    restored.setUseParameterMapping(false);
    addStatusParameters(restored);
    restored.initialize();
    restored.loadState(chunk, length);
    BlockList pending;
    restored.getStateQueue().copyAllTo(&pending, -1);
    std::printf("  loaded into a second model: %zu blocks, %u bytes wait for the unit\n",
                pending.blocks.size(), restored.getStateQueueSize());
    reportBlocks(pending.blocks);
    // The length test comes before bytes 7, 8 and 10 are read. Byte 8 counts parts from 0, so 0 is
    // printed as part 1.
    if (!pending.blocks.empty() && pending.blocks.size() > 1 && pending.blocks[1].size() == 524)
        std::printf("    first single dump: %s of part %u, marked restored (byte 10 = 0x%02X)\n",
                    pending.blocks[1][7] == 0 ? "edit buffer" : "bank slot", pending.blocks[1][8] + 1u,
                    pending.blocks[1][10]);

    CMidiMessage* single = model.findMidiMessage("OrvixNX_Singledump");
    // A template of another length would give the library a patch that is not a single dump, so
    // the section stops before anything is written.
    if (!single || single->getLength() != SingleDump::kLength) {
        std::printf("  no single dump template\n");
        return;
    }
    std::vector<uint8_t> dump(single->getLength());
    single->writeAll(dump.data(), 0);

    // A new library starts from the empty one, as the librarian creates it.
    CPatchLibrarySMFDecoder writer(kEmptyPatchLibrary, sizeof kEmptyPatchLibrary);
    writer.setTexts("Orvix demo", "Rendered by orvix-demo", "");
    // The calls build on one another: texts, begin, bank, patch, and buildImage() last, which
    // gives the finished bytes.
    writer.beginWrite();
    writer.selectBank(0);
    writer.addPatch(dump.data(), static_cast<uint32_t>(dump.size()));
    std::unique_ptr<uint8_t[]> image;
    size_t size = 0;
    const std::string path = outDir + "/Demo Patches.mid";
    // The file is written only if the image was built. `image` owns the bytes, and the reader
    // below works on that same memory, so it must stay in scope until the entries are counted.
    if (!writer.buildImage(image, size) || !writeFileAtomically(path, image.get(), size)) {
        std::printf("  could not write %s\n", path.c_str());
        return;
    }
    CPatchLibrarySMFDecoder reader(image.get(), size);
    std::vector<LibraryEntry> entries;
    reader.selectBank(0);
    reader.decodeBank(entries);
    std::printf("  part 1 single dump stored in a patch library: %s (%zu bytes, %zu patch read back)\n",
                path.c_str(), size, entries.size());
}

} // namespace

int main(int argc, char** argv) {
    // When run() says not to go on, the program ends with the parser's exit code, before any
    // folder is made or unit started.
    if (const Ardent::CommandLine line(argc, argv, "orvix-demo", kUsage, 0); !line.run()) return line.exitCode();
    // Set before the check below, which would otherwise be given a null pointer, and kept in the
    // environment for the sections that read it later. A value the user gave is left alone.
    if (!std::getenv("ORVIX_UNITS")) setenv("ORVIX_UNITS", "nx", 1);
    if (std::string why; !platform::Machine::checkUnits(std::getenv("ORVIX_UNITS"), &why)) {
        std::fprintf(stderr, "orvix-demo: ORVIX_UNITS: %s\n", why.c_str());
        return 2;
    }
    DemoChecks checks;
    utsname u{};
    uname(&u);
    std::printf("Orvix NX software demonstration\n");
    std::printf("  build:    %s, %s\n", ORVIX_BUILD_TYPE, ORVIX_COMPILER);
    std::printf("  platform: %s %s %s\n", u.sysname, u.release, u.machine);
    std::printf("  root:     %s\n", platform::orvixRoot().c_str());
    const char* out = std::getenv("ORVIX_DEMO_OUT");
    // An ORVIX_DEMO_OUT that is set but empty counts as not set.
    const std::string outDir = out && *out ? out : "demo-output";
    std::error_code made;
    // The error code is tested and not the return value, because create_directories() also returns
    // false when the folder already exists. This overload reports failure without throwing.
    std::filesystem::create_directories(outDir, made);
    // Ends through checks.finish() directly: the `finish` below also writes a file into this
    // folder, which does not exist here.
    if (!checks.expect(!made, "output", "the folder " + outDir + " cannot be made: " + made.message()))
        return checks.finish(stderr);
    // The list of a run before is no list of this one.
    const std::string failedList = outDir + "/failed-sections.txt";
    // A missing file is no error, and the result is not looked at.
    std::filesystem::remove(failedList, made);
    // Kept beside the pictures as well: `make run` draws the device manager's after this and names
    // the failed sections again at its end, where a reader looks.
    auto finish = [&] {
        // DemoChecks::finish can be called repeatedly and writes the same lines each time, once to
        // standard error and once to the list. The file is opened only after a failure, so a run
        // without one leaves no list behind.
        const int code = checks.finish(stderr);
        if (code != 0)
            if (std::FILE* list = std::fopen(failedList.c_str(), "w")) {
                checks.finish(list);
                std::fclose(list);
            }
        return code;
    };
    // The librarian reads the unit's factory banks from the installed package.
    std::string package;
    // A failed install is recorded and the run goes on; the sections below report for themselves
    // what they could not do.
    checks.expect(installPackage(package), "package", package);
    std::printf("  package:  %s\n", package.c_str());
    std::fflush(stdout);
    // Installing the package makes a missing root; one still unusable now (a file, say) has no
    // registry for any machine's driver: no unit can start here, nor in the plug-in's machine.
    if (std::string why; !platform::checkRootUsable(&why)) {
        std::printf("  machine:  none can start: %s\n", why.c_str());
        checks.expect(false, "machine", "no machine can start: " + why);
        return finish();
    }
    // Before this process's own device manager claims the units' family: the updater needs it free.
    reportUpdaterProgram(ORVIX_REFLASH, checks);
    // This section shuts its machine down before it returns, so the plug-in sections below start
    // with none left running from here.
    reportMachine(checks);
    reportModel(outDir);
    reportEditorPages(outDir);
    reportPlugInHost(ORVIX_CONTROL_LIBRARY, outDir, checks);
    reportShellHost(ORVIX_SHELL_DIR, ORVIX_CONTROL_LIBRARY, outDir, checks);
    std::printf("\nNot in this report: the device manager program, a window for a person (`orvix-control-center` with\n"
                "ORVIX_UNITS=nx on a display).\n");
    // Standard output is buffered and standard error is not, so the report is flushed before
    // finish() names the failed sections; on a shared terminal they then appear after it.
    std::fflush(stdout);
    if (const int code = finish()) return code;
    std::printf("Every section checked: as a working system shows it.\n");
    return 0;
}
