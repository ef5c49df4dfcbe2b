// Keeps the list of devices the kernel driver exposes, chooses the one its driver object streams
// with, and follows devices arriving and leaving. A hidden top-level window on the thread that made
// the manager receives the system's device broadcasts and the status threads' notices, so every
// reaction runs on that thread, inside its message loop. Arrivals, removals and format changes go to
// one client.
#pragma once

#include "device/HVCollection.h"
#include "device/HVString.h"
#include "device/HVWinDevice.h"
#include "device/Mutex.h"
#include "driver/core/DriverInterface.h"
#include "platform/win32/Window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class HVAsioDriver;
class HVDeviceProxy;

class DeviceManagerClient {
public:
    virtual void deviceArrived(HVDeviceProxy* device) = 0;
    virtual void deviceRemoved(HVDeviceProxy* device) = 0;
    virtual void deviceChanged(HVDeviceProxy* device) = 0;
    virtual ~DeviceManagerClient() = default;
};

// The device interface class the driver registers for each unit.
const GUID& HVDeviceInterfaceGuid();
// "System\CurrentControlSet\SERVICES\ORVIXUSB\Parameters\".
const char* driverParametersKey();

class HVDeviceManager {
public:
    explicit HVDeviceManager(HVAsioDriver* driver);
    ~HVDeviceManager();
    HVDeviceManager(const HVDeviceManager&) = delete;
    HVDeviceManager& operator=(const HVDeviceManager&) = delete;

    void setClient(DeviceManagerClient* client) { mClient = client; }
    DeviceManagerClient* client() const { return mClient; }
    // The list's readers may run on any thread while the manager's thread changes it. A device they
    // return stays usable only inside a Reading, or on the manager's thread.
    int32_t deviceCount() const;
    HVWinDevice* deviceAt(int32_t index) const;
    HVWinDevice* findDevice(uint32_t id) const;
    bool contains(const HVDeviceProxy* device) const;
    // Off the manager's thread, valid only inside a Reading.
    HVWinDevice* currentDevice() const { return mCurrent; }
    // The current device with a reference taken for the caller, or null; inside a Reading, or on
    // the manager's thread. The caller's release never frees it: the manager does.
    HVWinDevice* holdCurrentDevice() const;
    bool selectDevice(HVWinDevice* device, bool refresh);
    void selectDeviceAt(int32_t index);
    void switchDevice(HVWinDevice* device);
    void switchDeviceAndStart(HVWinDevice* device, bool start);
    void selectFirstIfNone();
    void startDeviceStream(const DeviceSettingsHeader& settings, bool clearNotifications);
    void stopDeviceStream();
    void removeDevice(HVWinDevice* device);
    void removeDeviceById(uint32_t id);
    void ScanDevices(uint32_t onlyId, bool dropVanished);
    void scanForDevice(uint32_t id) { ScanDevices(id, false); }
    void setTextAndScan(const char* text);
    // False (removal denied) for a listed device whose main file is open.
    bool queryRemove(uint32_t id) const;
    void onStreamBroken(HVWinDevice* device);
    void onRateNotice(HVWinDevice* device, int32_t rate);
    void onFormatNotice(HVWinDevice*) {}
    uint32_t readPerformanceMode();
    void writePerformanceMode(uint32_t mode);
    HWND window() const { return mWindow; }
    bool isStreaming() const { return mStreaming != 0; }
    // From here on no broadcast or notice reaches the manager; returns once none is being handled.
    // A manager let go of on another thread than its window's calls this before anything it
    // handles (its client, its devices) goes.
    void stopNotifications();

    static LRESULT managerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // While one is open on any thread, no device this manager lets go of meanwhile is freed, so a
    // device read from it (current, listed) or from its client's selection stays usable. The manager
    // frees such a device on its own thread once every Reading open at its removal has ended and it
    // holds the last reference; Readings opened later do not delay it (they cannot find the device),
    // so calls back to back on several threads cannot keep it. Lock-free, no allocation: the host's
    // audio thread opens one around each use.
    class Reading {
    public:
        explicit Reading(const HVDeviceManager* manager) : mManager(manager) {
            if (mManager) mSlot = mManager->enterReading();
        }
        ~Reading() {
            if (mManager) mManager->mReadings[mSlot].fetch_sub(1, std::memory_order_release);
        }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        const HVDeviceManager* mManager;
        uint32_t mSlot = 0;
    };

private:
    struct WindowGate;
    // Asks the window's own thread to destroy it: another thread may not.
    static constexpr UINT kWmDestroyWindow = 0x0400 + 16;

    static bool handGate(WindowGate* gate, bool handed); // false: not listed (already taken)
    LRESULT onDeviceChange(WPARAM wParam, LPARAM lParam);
    // Counts a Reading in the slot of the current epoch; returns the slot.
    uint32_t enterReading() const {
        for (;;) {
            const uint32_t epoch = mEpoch.load(std::memory_order_seq_cst);
            const uint32_t slot = epoch & 1;
            mReadings[slot].fetch_add(1, std::memory_order_seq_cst);
            // Counted before the epoch moved on, or the manager may already have found the slot
            // empty: then it counts in the new one.
            if (mEpoch.load(std::memory_order_seq_cst) == epoch) return slot;
            mReadings[slot].fetch_sub(1, std::memory_order_release);
        }
    }
    // Frees the devices let go of that no Reading open at their removal can still use, that nobody
    // else holds and that no notice still names; tries again on a timer while any is kept.
    void freeLeftDevices();
    // Whether a notice taken off the queue names a device of ours: listed, or let go of and kept.
    bool noticeIsOurs(HVWinDevice* device);
    static constexpr UINT_PTR kFreeLeftTimer = 1;

    DeviceManagerClient* mClient = nullptr;
    // Read by the client's threads without the manager's mutex (the host's audio thread among them).
    std::atomic<HVWinDevice*> mCurrent{nullptr};
    // Changed on the manager's thread only, under mListLock; read under it off that thread.
    HVCollectionOf<HVWinDevice> mDevices;
    mutable std::mutex mListLock;
    // Removed and kept until freeLeftDevices frees them; the manager's thread only. Each holds one
    // reference and the epoch it was let go of in.
    struct LeftDevice {
        HVWinDevice* device;
        uint32_t epoch;
    };
    std::vector<LeftDevice> mLeft;
    // Readings count in the slot of the epoch they began in. The manager moves the epoch on only
    // once the slot of the one before has emptied; a device let go of in epoch e is free of
    // readers once the epoch passed e and slot e & 1 emptied (mFreeBefore > e).
    mutable std::atomic<uint32_t> mReadings[2]{};
    std::atomic<uint32_t> mEpoch{0};
    uint32_t mFreeBefore = 0; // every Reading begun in an epoch below it has ended
    HVAsioDriver* mDriver;
    uint8_t mStreaming = 0;
    HVString mText;
    HWND mWindow = nullptr;
    ATOM mClassAtom = 0;
    HINSTANCE mModule = nullptr;
    HVString mClassName;
    WindowGate* mGate = nullptr; // the window's; freed with it
    Mutex mMutex;
};
