// One host automation slot: the part of it that parameter instances drive (echo counting, the
// edit window and reporting). Binding, the change list's processing and saving belong to the map.
#pragma once

#include "model/NotificationCaster.h"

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

    int getHostIndex() const { return hostIndex; }
    void setHostIndex(int index) { hostIndex = index; }
    int getEchoCount() const { return echoCount; }
    void addEcho() { ++echoCount; }
    void setEchoCount(int count) { echoCount = count; }
    uint32_t getEditDeadline() const { return editDeadline; }
    void setEditDeadline(uint32_t tick) { editDeadline = tick; }
    CVSTAutomation* getOwner() const { return owner; }
    void setOwner(CVSTAutomation* automation) { owner = automation; }
    bool isSent() const { return sent; }
    void setSent(bool flag) { sent = flag; }
    bool isEditOpen() const { return editOpen; }
    void setEditOpen(bool flag) { editOpen = flag; }
    CParameterInstance* getInstance() const { return instance; }
    void setInstance(CParameterInstance* bound) { instance = bound; }

private:
    int hostIndex = 0;
    int echoCount = 0;
    uint32_t editDeadline = 0;
    CVSTAutomation* owner = nullptr;
    bool sent = false;
    bool editOpen = false;
    CParameterInstance* instance = nullptr;
};
