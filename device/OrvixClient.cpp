/*
 * Puts a set of plain functions over the ASIO driver object and its device manager. oc_init builds
 * the client's state, oc_open selects a device, oc_openStream makes it the manager's current one,
 * oc_setBuffersize creates the buffers and oc_start runs them; oc_close undoes this and oc_term
 * frees the state. The selection owns one device reference and is shared between the host's
 * threads and the manager's, so it is swapped atomically. Events travel the other way, through the
 * trampolines and the manager client, to the OrvixClient.
 */
#include "device/OrvixClient.h"

#include "device/HVAsioDriver.h"
#include "device/HVDeviceManager.h"
#include "device/HVWinDevice.h"
#include "platform/win32/Module.h"

#include <atomic>
#include <cstring>

namespace {

// Runs a function on the window's thread; while null, oc_init makes the driver object on the
// calling thread.
std::atomic<OrvixWindowThreadRun> gWindowThread{nullptr};

// Makes the state's driver object (and its manager's window), or leaves none.
void makeDriver(void* state) {
    DeviceConnectionState& s = *static_cast<DeviceConnectionState*>(state);
    s.driver = new HVAsioDriver();
    // A driver object without a manager counts as a failure too, since oc_init uses the manager
    // without testing it.
    if (!s.driver->init(nullptr) || !s.driver->deviceManager()) {
        delete s.driver;
        s.driver = nullptr;
    }
}

// One null test on the result covers a missing client, state or driver; a manager returned here
// means all three exist.
HVDeviceManager* managerOf(OrvixClient* client) {
    return client && client->state && client->state->driver ? client->state->driver->deviceManager() : nullptr;
}

// A call that reaches a device holds one for its length: the manager frees no device it let go of
// meanwhile (a removal runs on the manager's thread while the host's threads call in).
using Reading = HVDeviceManager::Reading;

// Cleared by a removal on the manager's thread while other threads read it.
std::atomic_ref<HVWinDevice*> selection(DeviceConnectionState& s) {
    return std::atomic_ref<HVWinDevice*>(s.selected);
}

// Read by the host's audio thread (a block size not known yet) while a removal's close clears it.
std::atomic_ref<int32_t> bufferSizeOf(DeviceConnectionState& s) {
    return std::atomic_ref<int32_t>(s.bufferSize);
}

// Holds one reference on a device for the length of a call.
class Held {
public:
    explicit Held(HVDeviceProxy* device) : mDevice(device) {
        if (mDevice) mDevice->addRef();
    }
    ~Held() {
        if (mDevice) mDevice->release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    HVDeviceProxy* mDevice;
};

// `user` is the client that oc_setBuffersize put into the callbacks record; the position goes
// along as its low 32 bits.
void bufferSwitchTrampoline(void* user, int32_t index, int32_t /*directProcess*/) {
    auto* client = static_cast<OrvixClient*>(user);
    if (!client || !client->state || !client->state->driver) return;
    client->bufferSwitch(index, client->state->driver->timestampFilter().positionLow32());
}

void sampleRateTrampoline(void* user, double rate) {
    auto* client = static_cast<OrvixClient*>(user);
    if (!client) return;
    // The fraction is dropped: 44100.0 is passed on as 44100.
    client->deviceNotification(oc_getCurrentDevice(client), 5, static_cast<int32_t>(rate), 0);
}

// A new buffer size becomes notification 4 with the size, changed latencies notification 3 without
// a value. The other selectors are not passed on.
int64_t messageTrampoline(void* user, int32_t selector, int32_t value, void*, double*) {
    auto* client = static_cast<OrvixClient*>(user);
    if (!client) return 0;
    if (selector == kAsioBufferSizeChange)
        client->deviceNotification(oc_getCurrentDevice(client), 4, value, 0);
    else if (selector == kAsioLatenciesChanged)
        client->deviceNotification(oc_getCurrentDevice(client), 3, 0, 0);
    return 0;
}

} // namespace

void OrvixDeviceManagerClient::deviceArrived(HVDeviceProxy* device) {
    if (!mOwner || !device) return;
    // Set before the client is told, so that oc_init does not announce the same arrival twice.
    if (mOwner->state) mOwner->state->attached = true;
    mOwner->orvixAttached(device);
}

void OrvixDeviceManagerClient::deviceRemoved(HVDeviceProxy* device) {
    if (!mOwner) return;
    // The selected device is closed first, so the client hears of the removal when its stream,
    // MIDI and selection are already gone.
    if (mOwner->state && selection(*mOwner->state).load() == device) oc_close(mOwner);
    mOwner->orvixDetached(device);
}

// Tells a new buffer size from other changes. With 256 stored and 512 read from the device the
// client gets notification 4 with 512; with 256 read it gets 3. A failed read counts as an
// unchanged size. The stored size is not updated here.
void OrvixDeviceManagerClient::deviceChanged(HVDeviceProxy* device) {
    if (!mOwner || !mOwner->state || selection(*mOwner->state).load() != device) return;
    DeviceSettingsHeader settings;
    const bool read = device->getStreamSettings(settings);
    const int32_t size = read ? static_cast<int32_t>(settings.bufferSize) : mOwner->state->bufferSize;
    if (size == mOwner->state->bufferSize)
        mOwner->deviceNotification(device, 3, 0, 0);
    else
        mOwner->deviceNotification(device, 4, size, 0);
}

void oc_setWindowThread(OrvixWindowThreadRun run) {
    // Matters for driver objects made afterwards, so it has to be set before oc_init.
    gWindowThread.store(run);
}

// May be called again: each part is made only when missing, so a call after a failed driver start
// keeps the state and manager client and tries the driver alone.
bool oc_init(OrvixClient* client) {
    if (!client) return false;
    if (!client->state) {
        client->state = new DeviceConnectionState{};
    }
    DeviceConnectionState& s = *client->state;
    if (!s.managerClient) s.managerClient = new OrvixDeviceManagerClient(client);
    if (!s.driver) {
        if (OrvixWindowThreadRun run = gWindowThread.load())
            run(makeDriver, &s);
        else
            makeDriver(&s);
        if (!s.driver) return false;
    }
    HVDeviceManager* manager = s.driver->deviceManager();
    manager->setClient(s.managerClient);
    if (!s.midiThread) s.midiThread = new MidiThread(client, s.driver);
    // A device may have been present before the client was registered; `attached` tells whether
    // its arrival was already reported.
    if (HVWinDevice* current = manager->currentDevice()) {
        s.kernelDriverVersion = current->getKernelDriverVersion();
        if (!s.attached) s.managerClient->deviceArrived(current);
    }
    return true;
}

// The order matters: notifications end first, then the stream and the MIDI thread, then the
// manager lets go of its client, and only then are the objects freed.
void oc_term(OrvixClient* client) {
    if (!client || !client->state) return;
    DeviceConnectionState* s = client->state;
    // A client let go of off its window's thread: that thread's handlers must not reach what goes.
    if (HVDeviceManager* manager = managerOf(client)) manager->stopNotifications();
    oc_close(client);
    // The MIDI thread ends before the driver object it reads the device from goes.
    if (s->midiThread) s->midiThread->stop();
    if (HVDeviceManager* manager = managerOf(client)) manager->setClient(nullptr);
    delete s->driver;
    s->driver = nullptr;
    // Its destructor calls stop() once more, which returns at once because the thread no longer
    // runs, so the deleted driver object is not touched.
    delete s->midiThread;
    delete s->managerClient;
    delete s;
    client->state = nullptr;
}

int32_t oc_getDeviceCount(OrvixClient* client) {
    HVDeviceManager* manager = managerOf(client);
    return manager ? manager->deviceCount() : 0;
}

HVDeviceProxy* oc_getDevice(OrvixClient* client, int32_t index) {
    HVDeviceManager* manager = managerOf(client);
    return manager ? manager->deviceAt(index) : nullptr;
}

bool oc_getDeviceInfo(OrvixClient* client, int32_t index, DeviceInfoRecord* record) {
    if (!record) return false;
    // Cleared first, so a false answer leaves zeros and the names copied below stay terminated.
    std::memset(record, 0, sizeof *record);
    HVDeviceManager* manager = managerOf(client);
    Reading reading(manager);
    HVWinDevice* device = manager ? manager->deviceAt(index) : nullptr;
    if (!device) return false;
    // Declared after `reading` and therefore released before it ends.
    Held held(device);
    PropertyCommand command{};
    // The answer to this command starts with the USB device descriptor, which is copied out of the
    // payload bytes below.
    command.command = 22;
    if (!device->propertyCommand(command)) return false;
    USBDeviceDescriptor d;
    std::memcpy(&d, command.payload, sizeof d);
    record->bcdUSB = d.bcdUSB;
    record->bMaxPacketSize0 = d.bMaxPacketSize0;
    record->idVendor = d.idVendor;
    record->idProduct = d.idProduct;
    record->bcdDevice = d.bcdDevice;
    record->iManufacturer = d.iManufacturer;
    record->iProduct = d.iProduct;
    record->iSerialNumber = d.iSerialNumber;
    record->bNumConfigurations = d.bNumConfigurations;
    record->deviceId = static_cast<int32_t>(device->getDeviceId());
    std::strncpy(record->manufacturer, device->getManufacturerName(), sizeof record->manufacturer - 1);
    std::strncpy(record->product, device->getProductName(), sizeof record->product - 1);
    return true;
}

bool oc_isOpen(OrvixClient* client) {
    if (!client || !client->state) return false;
    Reading reading(managerOf(client));
    HVWinDevice* device = selection(*client->state).load();
    return device && device->isOpen(false);
}

// isOpen(false) asks about the device and isOpen(true) about its stream; both must hold.
bool oc_isStreamOpen(OrvixClient* client) {
    if (!client || !client->state) return false;
    Reading reading(managerOf(client));
    HVWinDevice* device = selection(*client->state).load();
    return device && device->isOpen(false) && device->isOpen(true);
}

// A client that is open stays with its device: asking for another one returns true and changes
// nothing, so a switch needs oc_close first.
bool oc_open(OrvixClient* client, HVDeviceProxy* device) {
    if (oc_isOpen(client)) return true;
    HVDeviceManager* manager = managerOf(client);
    if (!manager) return false;
    DeviceConnectionState& s = *client->state;
    // The pointer comes from the host and is not followed until the manager has confirmed that it
    // lists the device.
    if (manager->contains(device)) {
        auto* chosen = static_cast<HVWinDevice*>(device);
        // The new reference is taken before the old one is released, so selecting the same device
        // again cannot drop its count to zero in between.
        chosen->addRef();
        if (HVWinDevice* old = selection(s).exchange(chosen)) old->release();
        chosen->open(false);
        s.kernelDriverVersion = chosen->getKernelDriverVersion();
    }
    // Success is read back from the device; a pointer the manager does not list ends here as
    // false.
    return oc_isOpen(client);
}

// Hands the selected device to the manager as its current one, then takes over the driver's
// preferred buffer size and the device's performance mode. The device must have been opened by
// oc_open.
bool oc_openStream(OrvixClient* client) {
    if (oc_isStreamOpen(client)) return true;
    if (!oc_isOpen(client)) return false;
    DeviceConnectionState& s = *client->state;
    HVDeviceManager* manager = managerOf(client);
    Reading reading(manager);
    if (!manager || !manager->selectDevice(selection(s).load(), true)) return false;
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    s.driver->getBufferSize(minimum, maximum, preferred, granularity);
    bufferSizeOf(s).store(preferred, std::memory_order_relaxed);
    HVWinDevice* current = manager->currentDevice();
    s.latencyMode = current ? static_cast<int32_t>(current->getPerformanceMode()) : 0;
    return true;
}

// With an open stream the manager's current device answers, otherwise the selection, which may be
// null. No reference is added here, so a caller that goes on using the device takes its own, as
// oc_vendorRequest does.
HVDeviceProxy* oc_getCurrentDevice(OrvixClient* client) {
    if (!client || !client->state) return nullptr;
    HVDeviceManager* manager = managerOf(client);
    if (manager && oc_isStreamOpen(client)) return manager->currentDevice();
    return selection(*client->state).load();
}

void oc_close(OrvixClient* client) {
    if (!client || !client->state) return;
    DeviceConnectionState& s = *client->state;
    Reading reading(managerOf(client));
    // Taken once: a removal may close the client on the manager's thread meanwhile.
    HVWinDevice* device = selection(s).exchange(nullptr);
    // Stream and MIDI stop before the device they use is closed.
    oc_stop(client);
    oc_midiStop(client);
    std::memset(s.buffers, 0, sizeof s.buffers);
    bufferSizeOf(s).store(0, std::memory_order_relaxed);
    s.latencyMode = 0;
    if (device) {
        device->close(false);
        device->release();
    }
}

// Maps a requested size to a performance mode: 64 gives 1, 300 gives 3, 512 and above give 4. From
// 128 to 255 a current mode 2 is kept and any other becomes 1, so 200 gives 2 or 1 depending on
// `current`.
int32_t oc_wantedLatencyMode(int32_t requested, int32_t current) {
    if (requested < 128) return 1;
    if (requested < 256) return current == 2 ? 2 : 1;
    if (requested < 512) return 3;
    return 4;
}

// The request picks a performance mode, not an exact size: 300 leads to mode 3, and the driver's
// preferred size is then used and returned. 0 means failure. `inputs` and `outputs`, when given,
// must hold 16 pointers each and are null after a failure.
int32_t oc_setBuffersize(OrvixClient* client, int32_t requested, void** inputs, void** outputs) {
    if (inputs) std::memset(inputs, 0, sizeof(void*) * 16);
    if (outputs) std::memset(outputs, 0, sizeof(void*) * 16);
    if (!client || !client->state || !client->state->driver) return 0;
    DeviceConnectionState& s = *client->state;
    HVDeviceManager* manager = managerOf(client);
    Reading reading(manager);
    HVWinDevice* selected = selection(s).load();
    // Buffers cannot be replaced under a running stream; the caller stops it first.
    if (s.driver->isStarted() || !selected || !manager) return 0;
    if (s.driver->getChannels(s.inputChannels, s.outputChannels) != ASE_OK) return 0;
    std::memset(s.buffers, 0, sizeof s.buffers);
    // Entries 0-15 describe the inputs and 16-31 the outputs, each numbered from channel 0.
    for (int32_t i = 0; i < 16; ++i) {
        s.buffers[i] = {ASIOTrue, i, {nullptr, nullptr}};
        s.buffers[16 + i] = {ASIOFalse, i, {nullptr, nullptr}};
    }
    s.latencyMode = static_cast<int32_t>(selected->getPerformanceMode());
    const int32_t wanted = oc_wantedLatencyMode(requested, s.latencyMode);
    if (wanted != s.latencyMode) {
        if (!s.driver->setDriverPerformanceMode(static_cast<uint32_t>(wanted))) return 0;
        // The device is deselected and selected again after the switch, and the mode is then read
        // back from it instead of being taken from `wanted`.
        manager->selectDeviceAt(-1);
        manager->selectDevice(selected, true);
        s.latencyMode = static_cast<int32_t>(selected->getPerformanceMode());
    }
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    // Asked after a possible mode switch, so that the size belongs to the mode now in force.
    if (s.driver->getBufferSize(minimum, maximum, preferred, granularity) != ASE_OK) return 0;
    bufferSizeOf(s).store(preferred, std::memory_order_relaxed);
    // The record lives in the state because the driver object keeps its address beyond this call.
    s.callbacks = {client, bufferSwitchTrampoline, sampleRateTrampoline, messageTrampoline, nullptr};
    if (s.driver->createStreamBuffers(s.buffers, 32, s.bufferSize, &s.callbacks) != ASE_OK) return 0;
    // Hands out the first 8 channels of each direction, the first buffer halves in 0-7 and the
    // second in 8-15: input channel 3 is at inputs[3] and inputs[11].
    for (int32_t i = 0; i < 8; ++i) {
        if (inputs) {
            inputs[i] = s.buffers[i].buffers[0];
            inputs[8 + i] = s.buffers[i].buffers[1];
        }
        if (outputs) {
            outputs[i] = s.buffers[16 + i].buffers[0];
            outputs[8 + i] = s.buffers[16 + i].buffers[1];
        }
    }
    return s.bufferSize;
}

int32_t oc_getBuffersize(OrvixClient* client) {
    if (!client || !client->state) return 0;
    DeviceConnectionState& s = *client->state;
    DeviceSettingsHeader settings;
    Reading reading(managerOf(client));
    HVWinDevice* selected = selection(s).load();
    // A client that is not master takes the size from the selected device. The master, or a failed
    // read, gets the stored size, which is 0 after a close.
    if (!oc_isPluginMaster(client) && selected && selected->getStreamSettings(settings))
        return static_cast<int32_t>(settings.bufferSize);
    return bufferSizeOf(s).load(std::memory_order_relaxed);
}

bool oc_isPluginMaster(OrvixClient* client) {
    HVDeviceManager* manager = managerOf(client);
    Reading reading(manager);
    HVWinDevice* current = manager ? manager->currentDevice() : nullptr;
    // Up to two clients on the open current device pass; a third makes the answer false.
    return current && current->isOpen(false) && current->getClientCount() < 3;
}

bool oc_start(OrvixClient* client) {
    // Also proves that client and state exist, which the lines below rely on.
    if (!oc_isStreamOpen(client)) return false;
    Reading reading(managerOf(client));
    HVAsioDriver* driver = client->state->driver;
    // A stream that already runs gives false, not true.
    return driver && driver->isReady() && !driver->isStarted() && driver->start() == ASE_OK;
}

void oc_stop(OrvixClient* client) {
    if (!client || !client->state || !client->state->driver) return;
    Reading reading(managerOf(client));
    // The stream stops before its buffers go; the pointers handed out by oc_setBuffersize end with
    // them.
    client->state->driver->stop();
    client->state->driver->disposeBuffers();
}

// 0 stands for a missing driver object as well as for a failed query.
int32_t oc_getSampleRate(OrvixClient* client) {
    if (!client || !client->state || !client->state->driver) return 0;
    Reading reading(managerOf(client));
    double rate = 0;
    return client->state->driver->getSampleRate(rate) == ASE_OK ? static_cast<int32_t>(rate) : 0;
}

bool oc_setSampleRate(OrvixClient* client, int32_t rate) {
    // Made before the client is tested: managerOf takes a null client, and a Reading is made from
    // a null manager too.
    Reading reading(managerOf(client));
    return client && client->state && client->state->driver && client->state->driver->setSampleRate(rate) == ASE_OK;
}

bool oc_getLatencies(OrvixClient* client, int32_t* input, int32_t* output) {
    if (input) *input = 0;
    if (output) *output = 0;
    // Both pointers are required; if just one is given it is still set to 0.
    if (!managerOf(client) || !input || !output) return false;
    Reading reading(managerOf(client));
    return client->state->driver->getLatencies(*input, *output) == ASE_OK;
}

// The sizes are ordered out, in here but in, out in MidiThread::start.
bool oc_midiStart(OrvixClient* client, uint32_t* outPacketSize, uint32_t* inPacketSize) {
    uint32_t in = 0, out = 0;
    const bool ok = client && client->state && client->state->midiThread && client->state->midiThread->start(in, out);
    // A start that fails late has already filled in the sizes.
    if (!ok) in = out = 0;
    if (outPacketSize) *outPacketSize = out;
    if (inPacketSize) *inPacketSize = in;
    return ok;
}

void oc_midiStop(OrvixClient* client) {
    if (client && client->state && client->state->midiThread) client->state->midiThread->stop();
}

// Writes to the manager's current device, not the selection, and does not go through the MIDI
// thread.
bool oc_midiSend(OrvixClient* client, const void* bytes, uint32_t count) {
    HVDeviceManager* manager = managerOf(client);
    Reading reading(manager);
    HVWinDevice* current = manager ? manager->currentDevice() : nullptr;
    return current && current->writeMidi(bytes, count);
}

void oc_midiReset(OrvixClient* client) {
    HVDeviceManager* manager = managerOf(client);
    Reading reading(manager);
    if (HVWinDevice* current = manager ? manager->currentDevice() : nullptr) current->resetMidiFifo();
}

// Both numbers are 0 without a current device; either pointer may be null.
void oc_midiGetFill(OrvixClient* client, int32_t* queued, int32_t* free) {
    int32_t q = 0, f = 0;
    HVDeviceManager* manager = managerOf(client);
    Reading reading(manager);
    if (HVWinDevice* current = manager ? manager->currentDevice() : nullptr) current->getMidiFifoStatus(q, f);
    if (queued) *queued = q;
    if (free) *free = f;
}

// Kind 1 is the input owner and kind 2 the output owner; -1 means no selected device or another
// kind.
int32_t oc_getDeviceProperty(OrvixClient* client, int32_t kind) {
    Reading reading(managerOf(client));
    HVWinDevice* device = client && client->state ? selection(*client->state).load() : nullptr;
    if (!device) return -1;
    if (kind == 1) return device->isInputOwner();
    if (kind == 2) return device->isOutputOwner();
    return -1;
}

int32_t oc_setDeviceProperty(OrvixClient* client, int32_t kind, int32_t value) {
    Reading reading(managerOf(client));
    HVWinDevice* device = client && client->state ? selection(*client->state).load() : nullptr;
    if (device && kind == 1) device->setInputOwner(value != 0);
    if (device && kind == 2) device->setOutputOwner(value != 0);
    // The answer is what the device now reports, not `value`; kind 3, for example, changes nothing
    // and gives -1. The getter makes a second Reading inside this one, so they must be able to
    // nest.
    return oc_getDeviceProperty(client, kind);
}

bool oc_vendorRequest(OrvixClient* client, uint8_t direction, uint8_t type, uint8_t recipient, uint8_t request,
                      uint32_t value, uint32_t index, void* data, uint32_t length, uint32_t* answered) {
    if (answered) *answered = 0;
    Reading reading(managerOf(client));
    auto* device = static_cast<HVWinDevice*>(oc_getCurrentDevice(client));
    if (!device) return false;
    // Keeps the device through the transfer, during which a removal may release the selection's
    // reference.
    Held held(device);
    // Value, index and length are 16-bit fields of a USB request, so the low 16 bits go on: a
    // value of 0x12345 is sent as 0x2345.
    return device->vendorRequest(direction, type, recipient, request, static_cast<uint16_t>(value),
                                 static_cast<uint16_t>(index), static_cast<uint16_t>(length), data, answered);
}

uint32_t oc_getDriverVersion(OrvixClient* client) {
    // Noted by oc_init or oc_open and kept after a close, so it can be read without an open
    // device.
    return client && client->state ? client->state->kernelDriverVersion : 0;
}

uint32_t oc_getAsioDriverVersion(OrvixClient* client) {
    if (!client || !client->state) return 0;
    DeviceConnectionState& s = *client->state;
    // A version of 0 is not remembered, so the library is looked for again at the next call.
    if (s.asioDriverVersion) return s.asioDriverVersion;
    // Only a library already loaded in the process is asked; it is never loaded here.
    HMODULE module = GetModuleHandleA("OrvixUSB_x64.dll");
    if (!module) return 0;
    // Tries the export with and without the leading underscore and the @0 suffix of 32-bit stdcall
    // names; the first one found is called.
    for (const char* name : {"_hn_GetAsioDriverVersion@0", "hn_GetAsioDriverVersion@0", "_hn_GetAsioDriverVersion",
                             "hn_GetAsioDriverVersion"}) {
        if (FARPROC proc = GetProcAddress(module, name)) {
            s.asioDriverVersion = reinterpret_cast<uint32_t (*)()>(proc)();
            break;
        }
    }
    return s.asioDriverVersion;
}
