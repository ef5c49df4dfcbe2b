// One host automation slot: its bound instance, the echo count of values reported to the host and
// not yet sent back, and the edit window. Binding, the change list and saving belong to the map.
#pragma once

#include "model/NotificationCaster.h"

#include <atomic>
#include <cstdint>

class CParameterInstance;
class CVSTAutomation;

class CVSTAutomationObject : public CNotificationCaster {
public:
    static constexpr uint32_t kEditWindowMs = 250;

    CVSTAutomationObject() = default;
    ~CVSTAutomationObject() override = default;

    // Queued: the change waits in the map's change list for the timer. Otherwise it counts one
    // echo and goes to the listeners at once.
    void report(float value, bool queued);
    void castAutomationValueChanged(float value);
    void castBeginEdit();
    void castEndEdit();

    int getHostIndex() const { return hostIndex; }
    void setHostIndex(int index) { hostIndex = index; }
    int getEchoCount() const { return echoCount.load(std::memory_order_relaxed); }
    void addEcho() { echoCount.fetch_add(1, std::memory_order_relaxed); }
    // One echo came back; the count that remains (may go below 0).
    int takeEcho() { return echoCount.fetch_sub(1, std::memory_order_relaxed) - 1; }
    void setEchoCount(int count) { echoCount.store(count, std::memory_order_relaxed); }
    uint32_t getEditDeadline() const { return editDeadline.load(std::memory_order_relaxed); }
    void setEditDeadline(uint32_t tick) { editDeadline.store(tick, std::memory_order_relaxed); }
    CVSTAutomation* getOwner() const { return owner; }
    void setOwner(CVSTAutomation* automation) { owner = automation; }
    bool isSent() const { return sent.load(std::memory_order_relaxed); }
    void setSent(bool flag) { sent.store(flag, std::memory_order_relaxed); }
    bool isEditOpen() const { return editOpen.load(std::memory_order_relaxed); }
    void setEditOpen(bool flag) { editOpen.store(flag, std::memory_order_relaxed); }
    // The host set a value while a state was still on its way to the unit or the parameters: the
    // last one, to be set again after the state.
    bool isSetDuringState() const { return setDuringState.load(std::memory_order_relaxed); }
    float getValueDuringState() const { return valueDuringState.load(std::memory_order_relaxed); }
    void setValueDuringState(float value) {
        valueDuringState.store(value, std::memory_order_relaxed);
        setDuringState.store(true, std::memory_order_relaxed);
    }
    void clearValueDuringState() { setDuringState.store(false, std::memory_order_relaxed); }
    CParameterInstance* getInstance() const { return instance; }
    void setInstance(CParameterInstance* bound) { instance = bound; }

private:
    int hostIndex = 0;
    // Set by user edits and decoded values on their threads, read and counted down by the host's
    // setParameter and the timer on theirs, without a lock: single values, hence relaxed atomics.
    std::atomic<int> echoCount{0};
    std::atomic<uint32_t> editDeadline{0};
    std::atomic<float> valueDuringState{0.0f};
    std::atomic<bool> sent{false};
    std::atomic<bool> editOpen{false};
    std::atomic<bool> setDuringState{false};
    CVSTAutomation* owner = nullptr;
    CParameterInstance* instance = nullptr;
};
