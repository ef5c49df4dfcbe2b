// Listeners and queues that record what reached them.
#pragma once

#include "model/MidiQueue.h"
#include "model/NotificationCaster.h"

#include <string>
#include <vector>

// The events list keeps the order across all kinds of callback, and the typed vectors keep the
// arguments of some of them. Tests compare the event strings exactly, so changing their wording
// breaks expectations.
struct RecordingListener : CNotificationListener {
    std::vector<std::string> events;
    std::vector<int> valueParts;
    std::vector<std::pair<int, bool>> enabledParts;
    std::vector<float> automationValues;

    void parameterValueChanged(CNotificationCaster*, int part) override {
        valueParts.push_back(part);
        events.push_back("value " + std::to_string(part));
    }
    void parameterEnabledChanged(CParameter*, int part, bool enabled) override {
        enabledParts.emplace_back(part, enabled);
        events.push_back("enabled " + std::to_string(part));
    }
    void instanceValueChanged(CParameterInstance*) override { events.push_back("instance value"); }
    void conditionChanged(CCondition*, int part, bool state) override {
        events.push_back("condition " + std::to_string(part) + (state ? " true" : " false"));
    }
    void valueListChanged(CValueList*, int part, int entry) override {
        events.push_back("list " + std::to_string(part) + " " + std::to_string(entry));
    }
    // The value goes into its own vector; the event string names just the host index.
    void automationValueChanged(CNotificationCaster*, int hostIndex, float value) override {
        automationValues.push_back(value);
        events.push_back("automation " + std::to_string(hostIndex));
    }
};

// Stands in for the MIDI queue and sends nothing on.
struct RecordingQueue : CMidiQueue {
    std::vector<std::vector<uint8_t>> messages;
    std::vector<int> tags;
    // The bytes are copied, so the caller may reuse its buffer after the call. The time is
    // dropped, the port is kept as the tag at the same index, and the result reports success.
    bool push(const uint8_t* data, uint32_t length, int time, int port) override {
        messages.emplace_back(data, data + length);
        tags.push_back(port);
        return true;
    }
};
