// The synth model's side of host automation: reading the host automation list, values from the
// host, and the names and texts the host asks for.
#include "model/RemoteDevice.h"

#include "model/DescriptionCache.h"
#include "model/IssueRecorder.h"
#include "model/MidiMessage.h"
#include "model/ModelDescriptor.h"
#include "model/Parameter.h"
#include "model/ParameterInstance.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// As strtol reads it with base 10, saturated to int.
std::optional<int> number(const DescriptionTree& tree, const DescriptionTree::Element* node, const char* name) {
    const char* text = tree.attribute(node, name);
    if (!text) return std::nullopt;
    long v = std::strtol(text, nullptr, 10);
    return static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}

// Copies a text into the host's buffer, cut to its size and always terminated.
void copyText(char* text, size_t size, const std::string& value) {
    if (!text || size == 0) return;
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(text, value.data(), n);
    text[n] = 0;
}

} // namespace

void CRemoteDevice::readAutomationList() {
    const char* name = modelDescriptor->automationResource;
    if (!name) return;
    std::shared_ptr<const DescriptionTree> tree = DescriptionCache::get(name);
    automationCount = 0;
    const DescriptionTree::Element* root = tree ? tree->root() : nullptr;
    if (!root) return;
    const DescriptionTree::Element* first = tree->firstChild(root);
    while (first && std::strcmp(tree->name(first), "Automation") != 0)
        first = tree->nextSibling(first);
    // From the first Automation entry on, every element is read as one, whatever its name.
    for (const DescriptionTree::Element* entry = first; entry; entry = tree->nextSibling(entry)) {
        const char* fullName = tree->attribute(entry, "Parameter");
        std::optional<int> part = number(*tree, entry, "Part");
        std::optional<int> index = number(*tree, entry, "Index");
        // Each entry stands on its own: one without its three attributes binds nothing.
        if (!fullName || !part || !index) continue;
        // "Part" is 1-based; "0" also means the first part.
        if (*part > 0) --*part;
        if (*part < 0 || *part >= getPartCount()) continue;
        int hostIndex = rtasHost ? automationCount : *index;
        // A negative index takes the lowest free slot; past the slots there is none to bind.
        if (hostIndex >= CVSTAutomation::kSlots) continue;
        CParameter* parameter = findParameter(fullName);
        if (!parameter) continue;
        // A global parameter has only the instance of the first part.
        if (!parameter->isPerPart() && *part > 0) continue;
        CParameterInstance* instance = parameter->getInstance(*part);
        if (!instance || !parameter->isAutomatable()) continue;
        automation.bind(hostIndex, instance);
        ++automationCount;
    }
}

namespace {

// The parameters on the same controller of the instance's message (one byte in the unit) take its
// value, when it is the one the sound's condition enables: only its value reaches the unit.
void followSharedController(CParameterInstance* instance) {
    if (!instance->isEnabled()) return;
    CMidiMessage* message = instance->getMidiMessage();
    const mmMappedController* controllers = message ? message->getControllerIdSlot() : nullptr;
    if (!controllers) return;
    const int part = std::max(0, instance->getPart());
    for (CParameter* other : controllers->mappedTo(instance->getControllerIndex())) {
        CParameterInstance* sibling = other ? other->getInstance(part) : nullptr;
        // Taken without sending: the unit has it already. Only a value that differs, so that a
        // resend the sibling waits for is kept.
        if (sibling && sibling != instance && sibling->getValue() != instance->getValue())
            sibling->setValue(instance->getValue(), false);
    }
}

} // namespace

int CRemoteDevice::setAutomatedParameter(int hostIndex, float value) {
    CVSTAutomationObject* slot = automation.getSlot(hostIndex);
    if (!slot) return 0;
    issueRecorder->flightRecorderLog(CIssueRecorder::kHostParameterEvent, hostIndex, value, nullptr, 0);
    int remaining = slot->takeEcho();
    // While more than one reported value is on its way back, the earlier echoes are not applied.
    // A value the instance holds already is no edit: nothing goes to the unit again, nothing is told
    // of a change, and a state on its way keeps its own (a host hands back its copy of every value
    // after a state, and the plug-in's own reports come back as echoes).
    CParameterInstance* instance = slot->getInstance();
    if (instance && remaining < 1 && !instance->isEnabled()) {
        // Its condition off, the parameter has no byte of its own in the sound (another parameter's
        // value is there, the delay's feedback for the tape delay's): a value set now would show
        // until the next state and be lost in it. The set is refused, as a controller for it is
        // ignored; the host hears the value kept from the plug-in's next poll, which tells what
        // differs from the host's copy. Nothing is reported from here: this may be the host's
        // audio thread, or a host's answer to a report, inside the automation queue's lock.
    } else if (instance && remaining < 1 && instance->normalizedToValue(value) != instance->getPosition()) {
        instance->setNormalized(value, true);
        // A filter's cutoff and the vocoder's carrier frequency are one byte in the unit: the
        // other changed too, and the host hears of it at the next poll.
        followSharedController(instance);
        // A state still on its way (the start-up's sound, a loaded chunk) would set it back where
        // it lands: the value follows it there. An echo of the model's own report is no such value.
        // Its size, not the queue, is read: this may be the host's audio thread, and the queue locks.
        if (remaining < 0 && (stateLandingUndecoded || stateQueueSize > 0)) slot->setValueDuringState(value);
    }
    if (remaining < 0) {
        slot->setEchoCount(0);
        remaining = 0;
    }
    return remaining;
}

void CRemoteDevice::getHostParameterName(int hostIndex, char* text, size_t size) {
    CParameterInstance* instance = automation.getInstance(hostIndex);
    if (!instance) {
        copyText(text, size, "(unmapped)");
        return;
    }
    const std::string numbered = instance->getNumberedName();
    if (useParameterMapping || (rtasHost && instance->getPart() >= 0)) {
        copyText(text, size, numbered);
        return;
    }
    char prefix[32];
    if (instance->getPart() >= 0)
        std::snprintf(prefix, sizeof prefix, "Part %02d/", instance->getPart() + 1);
    else
        std::snprintf(prefix, sizeof prefix, "Global/");
    copyText(text, size, prefix + numbered);
}

void CRemoteDevice::getHostParameterDisplay(int hostIndex, char* text, size_t size) {
    CParameterInstance* instance = automation.getInstance(hostIndex);
    copyText(text, size, instance ? instance->getValueText() : std::string());
}

void CRemoteDevice::getHostParameterTextForValue(int hostIndex, float value, char* text, size_t size) {
    CParameterInstance* instance = automation.getInstance(hostIndex);
    copyText(text, size, instance ? instance->textForNormalized(value) : std::string());
}
