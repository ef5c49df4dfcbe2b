#include "device/HVDeviceManager.h"

#include "device/HVAsioDriver.h"
#include "device/HVWinDevice.h"
#include "platform/win32/DeviceNotify.h"
#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"
#include "platform/win32/SetupApi.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {
constexpr GUID kInterfaceGuid = {0x8002DBFF, 0xC173, 0x4BFF, {0x80, 0xBE, 0x68, 0x15, 0xD7, 0xE1, 0x30, 0x71}};
constexpr const char* kParametersKey = "System\\CurrentControlSet\\SERVICES\\ORVIXUSB\\Parameters\\";
constexpr uint32_t kDefaultPerformanceMode = 3;

// The device id a broadcast record carries at byte 16; 0 for a record too short to hold it.
uint32_t broadcastDeviceId(LPARAM lParam) {
    const auto* record = reinterpret_cast<const uint8_t*>(lParam);
    if (!record) return 0;
    uint32_t size = 0;
    std::memcpy(&size, record, 4);
    if (size < 20) return 0;
    uint32_t id = 0;
    std::memcpy(&id, record + 16, 4);
    return id;
}
} // namespace

const GUID& HVDeviceInterfaceGuid() {
    return kInterfaceGuid;
}

const char* driverParametersKey() {
    return kParametersKey;
}

struct HVDeviceManager::WindowGate {
    std::recursive_mutex lock; // the window's handlers may send to the window again
    HVDeviceManager* manager;
    std::string className;
    HINSTANCE module;
};

// Gates handed to their window's thread to free. One whose thread ends without taking the message
// stays listed and goes when the library does (its window can no longer be dispatched then).
// Whoever takes a gate off the list frees it: its window's thread, or the library going.
namespace {
struct HandedGates {
    std::mutex lock;
    std::set<void*> gates;
    void (*free)(void*) = nullptr; // set by the first gate listed
};
// Never destroyed: a manager let go of on the retirement thread may hand its gate while the
// process's statics go.
HandedGates& handedGates() {
    static HandedGates* gates = new HandedGates;
    return *gates;
}
struct HandedGatesReaper {
    ~HandedGatesReaper() {
        HandedGates& h = handedGates();
        std::lock_guard<std::mutex> lk(h.lock);
        for (void* g : h.gates)
            h.free(g);
        h.gates.clear();
    }
};
// Made when the library loads, so that it outlives every exit handler registered later (the plug-in
// library's, which lets the last managers go while the process exits).
HandedGatesReaper gHandedGatesReaper;
} // namespace

bool HVDeviceManager::handGate(WindowGate* gate, bool handed) {
    HandedGates& h = handedGates();
    std::lock_guard<std::mutex> lk(h.lock);
    if (handed) {
        h.free = [](void* g) { delete static_cast<WindowGate*>(g); };
        h.gates.insert(gate);
        return true;
    }
    return h.gates.erase(gate) > 0;
}

HVDeviceManager::HVDeviceManager(HVAsioDriver* driver) : mDriver(driver) {
    mModule = GetModuleHandleA(nullptr);
    char address[32];
    std::snprintf(address, sizeof address, "0x%p", static_cast<void*>(this));
    mClassName.format("HVDeviceManagerWndClassOrvix_%s", address);
    HVString mutexName;
    mutexName.format("HVDeviceManagerMutex_%s", address);
    mMutex.create(mutexName.text(), false, false);

    WNDCLASSA wc{};
    wc.lpfnWndProc = managerWindowProc;
    wc.hInstance = mModule;
    wc.lpszClassName = mClassName.text();
    mClassAtom = RegisterClassA(&wc);
    if (!mClassAtom && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
    mWindow = CreateWindowExA(0, mClassName.text(), "HVDeviceManagerWndOrvix", 0, 0, 0, 0, 0, nullptr, nullptr,
                              mModule, nullptr);
    if (mWindow) {
        mGate = new WindowGate{{}, this, mClassName.text(), mModule};
        SetWindowLongPtrA(mWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(mGate));
    }
}

HVDeviceManager::~HVDeviceManager() {
    stopNotifications();
    mCurrent = nullptr;
    {
        std::lock_guard<std::mutex> list(mListLock);
        mDevices.clear();
    }
    for (const LeftDevice& left : mLeft)
        left.device->release();
    mLeft.clear();
    if (mWindow && GetWindowThreadProcessId(mWindow, nullptr) != GetCurrentThreadId()) {
        // Its thread destroys the window and frees the gate; a window already gone with its thread
        // left the gate to us.
        // Listed before the message can be taken.
        handGate(mGate, true);
        // Not taken back: the library went meanwhile and freed it.
        if (PostMessageA(mWindow, kWmDestroyWindow, 0, 0) || !handGate(mGate, false)) mGate = nullptr;
        mWindow = nullptr;
    }
    if (mWindow) {
        SetWindowLongPtrA(mWindow, GWLP_USERDATA, 0);
        DestroyWindow(mWindow);
        mWindow = nullptr;
    }
    if (mGate) UnregisterClassA(mClassName.text(), mModule);
    delete mGate;
    mMutex.close();
}

void HVDeviceManager::stopNotifications() {
    if (!mGate) return;
    std::lock_guard<std::recursive_mutex> lk(mGate->lock);
    mGate->manager = nullptr;
}

int32_t HVDeviceManager::deviceCount() const {
    std::lock_guard<std::mutex> list(mListLock);
    return mDevices.count();
}

HVWinDevice* HVDeviceManager::deviceAt(int32_t index) const {
    std::lock_guard<std::mutex> list(mListLock);
    return mDevices.itemAt(index);
}

HVWinDevice* HVDeviceManager::findDevice(uint32_t id) const {
    std::lock_guard<std::mutex> list(mListLock);
    for (int32_t i = 0; i < mDevices.count(); ++i)
        if (mDevices.itemAt(i)->getDeviceId() == id) return mDevices.itemAt(i);
    return nullptr;
}

bool HVDeviceManager::contains(const HVDeviceProxy* device) const {
    std::lock_guard<std::mutex> list(mListLock);
    return device && mDevices.contains(device);
}

void HVDeviceManager::setTextAndScan(const char* text) {
    mText.assign(text ? text : "");
    ScanDevices(0, false);
}

void HVDeviceManager::ScanDevices(uint32_t onlyId, bool dropVanished) {
    HVCollectionOf<HVWinDevice> found;
    for (DWORD index = 0;; ++index) {
        // Each index is looked up in a fresh set: devices may come and go between lookups.
        HDEVINFO set = SetupDiGetClassDevsA(&kInterfaceGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) break;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kInterfaceGuid, index, &data)) {
            SetupDiDestroyDeviceInfoList(set);
            break;
        }
        DWORD needed = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &needed, nullptr);
        std::vector<uint8_t> buffer(std::max<DWORD>(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) + 1);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA devInfo{};
        devInfo.cbSize = sizeof devInfo;
        const bool ok = SetupDiGetDeviceInterfaceDetailA(set, &data, detail, needed, nullptr, &devInfo);
        HVString path;
        if (ok) path.assign(detail->DevicePath);
        SetupDiDestroyDeviceInfoList(set);
        if (!ok) continue;
        const uint32_t id = devInfo.DevInst;
        if (onlyId == 0 || onlyId == id) {
            if (HVWinDevice* listed = findDevice(id)) {
                found.add(listed);
            } else {
                auto* device = new HVWinDevice(mWindow, path.text(), id);
                device->addRef();
                if (device->StartDevice(mText.text(), mDriver->registry())) {
                    found.add(device);
                    {
                        std::lock_guard<std::mutex> list(mListLock);
                        mDevices.add(device);
                    }
                    if (mClient) mClient->deviceArrived(device);
                }
                device->release(); // deletes a device that did not start
            }
            if (onlyId != 0) break;
        }
    }
    if (dropVanished) {
        for (int32_t i = 0; i < deviceCount();) {
            HVWinDevice* device = deviceAt(i);
            if (!found.contains(device)) {
                removeDeviceById(device->getDeviceId());
                i = 0;
            } else {
                ++i;
            }
        }
    }
    found.clear();
}

void HVDeviceManager::removeDevice(HVWinDevice* device) {
    mMutex.lock(INFINITE);
    if (contains(device)) {
        device->close(false);
        if (mCurrent == device) mCurrent = nullptr;
        // Another thread may be using it inside a Reading: freed once those open now have ended.
        device->addRef();
        {
            std::lock_guard<std::mutex> list(mListLock);
            mDevices.remove(device);
        }
        mLeft.push_back({device, mEpoch.load(std::memory_order_relaxed)});
        if (mClient) mClient->deviceRemoved(device);
    }
    if (!mClient) selectFirstIfNone();
    freeLeftDevices();
    mMutex.unlock();
}

HVWinDevice* HVDeviceManager::holdCurrentDevice() const {
    HVWinDevice* device = mCurrent;
    if (device) device->addRef();
    return device;
}

void HVDeviceManager::freeLeftDevices() {
    // Only this thread moves the epoch. A Reading that can still use a left device began in the
    // epoch its removal noted or earlier: a Reading notes its epoch before it reads the list or the
    // selection, and the removal noted the epoch once the device had left both.
    uint32_t epoch = mEpoch.load(std::memory_order_relaxed);
    const auto passed = [&] {
        if (mFreeBefore < epoch && mReadings[(epoch - 1) & 1].load(std::memory_order_seq_cst) == 0)
            mFreeBefore = epoch;
    };
    passed();
    // The next epoch's slot is the one before's: it may be used again once that emptied.
    const bool waiting =
        std::any_of(mLeft.begin(), mLeft.end(), [&](const LeftDevice& l) { return l.epoch == epoch; });
    if (waiting && mFreeBefore == epoch) {
        mEpoch.store(++epoch, std::memory_order_seq_cst);
        passed();
    }
    bool kept = false;
    for (size_t i = mLeft.size(); i-- > 0;) {
        HVWinDevice* device = mLeft[i].device;
        // Another holder's release leaves it to us; a queued notice still names it by its address.
        if (mLeft[i].epoch < mFreeBefore && device->refCount() == 1 && device->noticesInFlight() == 0) {
            mLeft.erase(mLeft.begin() + static_cast<std::ptrdiff_t>(i));
            device->release();
        } else {
            kept = true;
        }
    }
    if (!mWindow) return;
    if (kept)
        SetTimer(mWindow, kFreeLeftTimer, 10, nullptr);
    else
        KillTimer(mWindow, kFreeLeftTimer);
}

bool HVDeviceManager::noticeIsOurs(HVWinDevice* device) {
    // Compared, not read, until found: a device of ours stays while a notice names it.
    bool ours = contains(device);
    for (size_t i = 0; !ours && i < mLeft.size(); ++i)
        ours = mLeft[i].device == device;
    return ours;
}

void HVDeviceManager::removeDeviceById(uint32_t id) {
    if (HVWinDevice* device = findDevice(id)) removeDevice(device);
}

bool HVDeviceManager::selectDevice(HVWinDevice* device, bool /*refresh*/) {
    if (!device || !mDevices.contains(device) || !device->open(true)) return false;
    bool restart = false;
    if (device != mCurrent && mStreaming) {
        stopDeviceStream();
        restart = true;
    }
    mCurrent = device;
    if (restart) startDeviceStream(mDriver->settings(), false);
    mDriver->refreshFromDevice(device);
    return true;
}

void HVDeviceManager::selectDeviceAt(int32_t index) {
    if (HVWinDevice* device = deviceAt(index)) selectDevice(device, false);
}

void HVDeviceManager::switchDevice(HVWinDevice* device) {
    if (device == mCurrent) return;
    if (device && !device->open(true)) return;
    mCurrent = device;
    mDriver->refreshFromDevice(device);
    if (mStreaming && mCurrent) startDeviceStream(mDriver->settings(), false);
    mDriver->resumeOrStop();
}

void HVDeviceManager::switchDeviceAndStart(HVWinDevice* device, bool start) {
    if (device == mCurrent) return;
    if (device && !device->open(true)) return;
    mCurrent = device;
    mDriver->refreshFromDevice(device);
    if (start) mDriver->start();
}

void HVDeviceManager::selectFirstIfNone() {
    if (!mCurrent) switchDevice(deviceAt(0));
}

void HVDeviceManager::startDeviceStream(const DeviceSettingsHeader& settings, bool clearNotifications) {
    mStreaming = 1;
    HVWinDevice* current = mCurrent;
    if (!current) return;
    current->adoptStreamConfig(settings);
    current->setStreaming(mDriver, &settings, clearNotifications);
}

void HVDeviceManager::stopDeviceStream() {
    mStreaming = 0;
    if (HVWinDevice* current = mCurrent) current->setStreaming(nullptr, nullptr, false);
}

bool HVDeviceManager::queryRemove(uint32_t id) const {
    HVWinDevice* device = findDevice(id);
    return !(device && device->isOpen(false));
}

void HVDeviceManager::onStreamBroken(HVWinDevice* device) {
    // A notice can arrive after its device left the list; only listed devices are touched.
    if (!contains(device)) return;
    const bool wasStreaming = mStreaming != 0;
    device->setStreaming(nullptr, nullptr, false);
    Sleep(200);
    if (device != mCurrent) return;
    if (device->isKnownDevice() || device->isDevice(0x0A4A, 0x6A02) || device->isDevice(0x0A4A, 0xF1A0)) {
        switchDevice(nullptr);
        switchDeviceAndStart(device, wasStreaming);
    } else if (mClient) {
        mClient->deviceChanged(device);
    }
}

void HVDeviceManager::onRateNotice(HVWinDevice* device, int32_t rate) {
    if (contains(device)) mDriver->onRateChanged(device, rate);
}

uint32_t HVDeviceManager::readPerformanceMode() {
    uint32_t mode = 0;
    if (HVWinDevice* current = mCurrent) {
        mode = current->getPerformanceMode();
    } else {
        HKEY key = nullptr;
        mode = kDefaultPerformanceMode;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD type = 0, size = sizeof mode, value = 0;
            if (RegQueryValueExA(key, "PerformanceMode", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                    ERROR_SUCCESS &&
                type == REG_DWORD && size == 4)
                mode = value;
            RegCloseKey(key);
        }
    }
    return mode >= 1 && mode <= 4 ? mode : kDefaultPerformanceMode;
}

void HVDeviceManager::writePerformanceMode(uint32_t mode) {
    if (HVWinDevice* current = mCurrent) {
        current->setPerformanceMode(mode);
        return;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD value = mode;
    RegSetValueExA(key, "PerformanceMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

LRESULT HVDeviceManager::onDeviceChange(WPARAM wParam, LPARAM lParam) {
    switch (wParam) {
    case DBT_DEVNODES_CHANGED:
        ScanDevices(0, true);
        break;
    case DBT_DEVICEARRIVAL:
        if (const uint32_t id = broadcastDeviceId(lParam)) scanForDevice(id);
        break;
    case DBT_DEVICEQUERYREMOVE:
        if (const uint32_t id = broadcastDeviceId(lParam); id && !queryRemove(id)) return BROADCAST_QUERY_DENY;
        break;
    case DBT_DEVICEREMOVECOMPLETE:
        if (const uint32_t id = broadcastDeviceId(lParam)) removeDeviceById(id);
        break;
    default:
        break;
    }
    return -1;
}

LRESULT HVDeviceManager::managerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* gate = reinterpret_cast<WindowGate*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == kWmDestroyWindow && gate) {
        // Taken off the list before it is touched: the library going frees what is still listed.
        if (!handGate(gate, false)) return 0;
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        UnregisterClassA(gate->className.c_str(), gate->module);
        delete gate;
        return 0;
    }
    // Held while the manager handles the message: a manager let go of on another thread waits
    // until it is done.
    std::unique_lock<std::recursive_mutex> lk;
    if (gate) lk = std::unique_lock<std::recursive_mutex>(gate->lock);
    if (HVDeviceManager* manager = gate ? gate->manager : nullptr) {
        switch (message) {
        case WM_DEVICECHANGE:
            if (manager->onDeviceChange(wParam, lParam) == BROADCAST_QUERY_DENY) return BROADCAST_QUERY_DENY;
            break;
        case HVWinDevice::kWmStreamNotice:
        case HVWinDevice::kWmRateNotice:
        case HVWinDevice::kWmFormatNotice: {
            auto* device = reinterpret_cast<HVWinDevice*>(lParam);
            if (!manager->noticeIsOurs(device)) return 0;
            if (message == HVWinDevice::kWmStreamNotice)
                manager->onStreamBroken(device);
            else if (message == HVWinDevice::kWmRateNotice)
                manager->onRateNotice(device, static_cast<int32_t>(wParam));
            else
                manager->onFormatNotice(device);
            device->noticeTaken();
            return 0;
        }
        case WM_TIMER:
            if (wParam != kFreeLeftTimer) break;
            manager->freeLeftDevices();
            return 0;
        default:
            break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
