// The synth model's reactions to its own parameters: every change of a parameter it listens to
// arrives at parameterValueChanged, which recognises the parameter by identity and acts: the
// softknob values the unit reports, the help menu, the patch search, program changes into bank
// and patch selections and the deferred patch load, the USB audio configuration, direct
// monitoring of one part at a time, the operating-system version check, the sync-event display
// and the arpeggiator pattern actions.
#include "model/RemoteDevice.h"

#include "base/MsgBox.h"
#include "base/Strings.h"
#include "model/DeviceObjectInterface.h"
#include "model/HelpMenu.h"
#include "model/IssueRecorder.h"
#include "model/MidiMessage.h"
#include "model/Parameter.h"
#include "model/PathMacros.h"
#include "model/PreferenceStore.h"
#include "model/RepositoryInterface.h"
#include "model/SingleDump.h"
#include "model/SoftknobHandler.h"
#include "model/SoftknobManager.h"
#include "platform/clock/Clock.h"
#include "platform/win32/MessageBox.h"
#include "platform/win32/Shell.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kDirectMonitoringOutput = "Out1 L+R";
constexpr int kSyncEventLevelStep = 20;
constexpr int kSyncLevelForInfoPage = 60;

// Codes of the pattern actions, in the order of the action parameters.
constexpr int kArpeggiatorActionCodes[] = {41, 40, 37, 38, 39};

// The controllers' bank; each name goes on with the controller's number.
constexpr const char* kStandardControllers = "Internal MIDI Standard Parameters/";
// Performance controllers a loaded patch resets; volume and the pedals keep their values.
const char* const kResetControllers[] = {"Internal MIDI Standard Parameters/01 Modulation Wheel",
                                         "Internal MIDI Standard Parameters/02 Breath Controller",
                                         "Internal MIDI Standard Parameters/03 Controller 03",
                                         "Internal MIDI Standard Parameters/04 Foot Controller",
                                         "Internal MIDI Standard Parameters/06 Data Slider",
                                         "Internal MIDI Standard Parameters/08 Balance",
                                         "Internal MIDI Standard Parameters/09 Controller 09",
                                         "Internal MIDI Standard Parameters/11 Expression",
                                         "Internal MIDI Standard Parameters/12 Controller 12",
                                         "Internal MIDI Standard Parameters/13 Controller 13",
                                         "Internal MIDI Standard Parameters/14 Controller 14",
                                         "Internal MIDI Standard Parameters/15 Controller 15",
                                         "Internal MIDI Standard Parameters/16 Controller 16"};

uint32_t tickMs() {
    return static_cast<uint32_t>(platform::Clock::get().nowMs());
}

bool isSingleDumpHeader(const std::vector<uint8_t>& d) {
    return d.size() > size_t(SingleDump::kChecksum1) && d[0] == 0xF0 && d[1] == 0x00 && d[2] == 0x20 &&
           d[3] == 0x33 && d[4] == 0x01 && d[SingleDump::kType] == 0x10;
}

} // namespace

void CRemoteDevice::parameterValueChanged(CNotificationCaster* caster, int part) {
    auto* p = static_cast<CParameter*>(caster);
    if (!p) return;

    // 1. The knob values the unit reports go to the panel part's softknobs and their host slots.
    if (part == 0) {
        for (size_t i = 0; i < internal.softknobValues.size(); ++i) {
            if (p != internal.softknobValues[i]) continue;
            const int q = internal.panelPart ? internal.panelPart->getValue(0) : 0;
            const auto& handlers = softknobManager->getHandlers();
            if (i < handlers.size()) handlers[i]->setValueAndReport(q, p->getPosition(q), true, true);
        }
    }
    // 2. Help.
    if (part == 0 && p == internal.helpMenu) openHelpTarget(p->getValue(0));
    // 3. Search.
    if (part == 0 && p && (p == internal.search || p == internal.categoryFilter)) searchPatches();

    const bool perPart = part >= 0 && part < kParts;
    // 4. Bank select: a bank of 0 counts only when no bank is pending.
    if (perPart && (p == programChangeParameters[0] || p == programChangeParameters[1])) {
        const int bank = p->getPosition(part);
        if (bank > 0 || pendingBank[size_t(part)] < 0) pendingBank[size_t(part)] = bank;
    }
    // 5. Program change: the pending bank and the program choose the part's bank and patch.
    if (perPart && p == programChangeParameters[2]) {
        if (programChangeParameters[3] && pendingBank[size_t(part)] >= 0)
            programChangeParameters[3]->setValue(part, pendingBank[size_t(part)], false);
        if (programChangeParameters[4]) programChangeParameters[4]->setValue(part, p->getValue(part), false);
        pendingBank[size_t(part)] = -1;
        // The load these changes asked for answers a program change the unit heard too.
        std::lock_guard<Ardent::Threading::Lock> guard(programChangeLock);
        if (patchRequestPending && patchRequestPart == part) patchRequestFromProgramChange = true;
    }
    // 6. Bank or patch chosen.
    if (perPart && (p == programChangeParameters[3] || p == programChangeParameters[4]))
        requestPatchLoad(part);

    // 7. A strong sync event while playing shows the info panel's sync page.
    if (part == 0 && p == syncDebugParameters[2] && transportRunning && liveModeParameter &&
        infoPanelPageParameter && liveModeParameter->getValue(0) == 0 &&
        p->getValue(0) > kSyncLevelForInfoPage && infoPanelPageParameter->getValue(0) == 0)
        infoPanelPageParameter->setPosition(0, 1, true);
    // 8. Sync information events.
    if (part == 0 && p == syncInformationEventParameter && p->getValue(0) == 1 && syncDebugParameters[0]) {
        ++syncEventsReceived;
        const int32_t sincePlay = ++syncEventsSincePlay;
        syncTriggerLevel += kSyncEventLevelStep;
        syncEventsChanged = true;
        issueRecorder->flightRecorderLog(CIssueRecorder::kSyncInformationEvent, sincePlay, 0.0f, nullptr, 8);
    }
    // 9. The USB audio configuration.
    if (part == 0 && p == ioConfigurationParameter) configureIo(p->getValue(0));
    // 10. Direct monitoring.
    if (perPart) directMonitoringChanged(p, part);
    // 11. The unit's operating system against the required one.
    if (part == 0 && p == osVersionParameter) compareOsVersion();
    // 12. Pattern actions.
    for (size_t i = 0; i < arpeggiatorActionParameters.size(); ++i)
        if (p == arpeggiatorActionParameters[i] && perPart && p->getValue(part) == 1)
            trigger(kArpeggiatorActionCodes[i], 0, part, nullptr);
}

// --- help ---

void CRemoteDevice::openHelpTarget(int action) {
    const HelpTarget target = helpTargetOf(action);
    if (target.kind == HelpTarget::kSystemProfile) writeSystemProfile();
    // Choosing the same entry again must notify again.
    if (internal.helpMenu) internal.helpMenu->markForResend();

    std::string address;
    if (target.kind == HelpTarget::kDocument) {
        address = expandPathMacros(target.address);
        std::replace(address.begin(), address.end(), '/', '\\');
    } else if (target.kind == HelpTarget::kWebPage) {
        address = target.address;
    }
    if (address.empty()) return;
    const auto result = reinterpret_cast<intptr_t>(
        ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result == SE_ERR_ASSOCINCOMPLETE || result == SE_ERR_NOASSOC)
        MessageBoxA(nullptr,
                    "Adobe PDF reader needs to be installed to open Orvix Control support documents.",
                    "Missing PDF Reader", MB_ICONERROR);
}

void CRemoteDevice::writeSystemProfile() {
    issueRecorder->unregisterIssueBlock(kUsbTreeBlockId);
    issueRecorder->registerHandlerBlock(kUsbTreeBlockId, kUsbTreeBlockName,
                                        &CRemoteDevice::usbTreeBlockHandler, this);
    Ardent::collectUsbTreeInfo(usbTreeLines);
    std::string path, reason;
    if (!issueRecorder->writeIssueFile(&path, &reason)) {
        // Said only when it is so: a profile that is not there is not reported as stored.
        const std::string text = "The Orvix NX system profile could not be stored on your desktop" +
                                 (path.empty() ? std::string() : " as \"" + path + "\"") + ": " + reason +
                                 ".";
        Ardent::MsgBox box("Timing Profile Not Created", text.c_str(), nullptr, Ardent::MsgBoxTexts::kError,
                           0, false, nullptr, nullptr, nullptr);
        box.display();
        return;
    }
    Ardent::MsgBox box(
        "Timing Profile Created",
        "A Orvix NX system profile has been created and stored on your desktop. The document is not "
        "human readable and for customer support representatives only.",
        nullptr, 0, 0, false, nullptr, nullptr, nullptr);
    box.display();
}

// --- search ---

void CRemoteDevice::searchPatches() {
    CParameter* search = internal.search;
    CParameter* category = internal.categoryFilter;
    const std::string text = search ? search->getValueText(0) : std::string();
    librarian->search(text, category ? category->getValue(0) : 0, category ? category->getValueText(0) : "");

    CParameter* browser = internal.selectedBanks[0];
    if (!browser) return;
    const bool filtering = !text.empty() || (category && category->getPosition(0) > 0);
    if (filtering) {
        if (rememberedBrowserPosition < 0) rememberedBrowserPosition = browser->getPosition(0);
        browser->setValueFromText(0, librarian->getFirstSearchHit(), false);
    } else {
        browser->setPosition(0, rememberedBrowserPosition, false);
        rememberedBrowserPosition = -1;
    }
}

// --- patch selection ---

void CRemoteDevice::requestPatchLoad(int part) {
    std::lock_guard<Ardent::Threading::Lock> guard(programChangeLock);
    // Another part's request goes at once, so that switching parts loses nothing.
    if (patchRequestPending && patchRequestPart != part)
        loadSelectedPatch(patchRequestPart, patchRequestFromProgramChange);
    patchRequestPart = part;
    patchRequestPending = true;
    patchRequestTime = tickMs();
    patchRequestFromProgramChange = false;
}

void CRemoteDevice::loadSelectedPatch(int part, bool fromProgramChange) {
    if (part < 0 || part >= kParts) return;
    CParameter* bankParameter = programChangeParameters[3];
    CParameter* patchParameter = programChangeParameters[4];
    if (!bankParameter || !patchParameter) return;
    const int bank = bankParameter->getPosition(part) + 1;
    const int patch = patchParameter->getPosition(part);
    const int32_t unitLoaded = unitProgram[size_t(part)].exchange(-1);

    DevicePatch found;
    if (fromProgramChange && deviceObject && unitLoaded == (bank << 8 | patch)) {
        // The unit switched at the change and plays the host's controllers on top: sending the
        // patch again would switch it a second time and lose them. Its edit buffer tells the sound.
        const uint8_t request[10] = {
            0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x30, 0x00, static_cast<uint8_t>(part), 0xF7};
        push(request, sizeof request, 0, 2);
        awaitedEditBuffer[size_t(part)] = tickMs() | 1;
    } else if (librarian->getDevicePatch(bank, patch, found)) {
        if (found.loaded && found.valid) {
            std::vector<uint8_t> dump = found.dump;
            if (dump.size() > size_t(SingleDump::kChecksum1) && isSingleDumpHeader(dump)) {
                dump[SingleDump::kDeviceId] = 0x10;
                dump[SingleDump::kBank] = 0;
                dump[SingleDump::kSlot] = static_cast<uint8_t>(part);
                // Where the patch came from; only a single dump has these bytes.
                if (found.inDeviceBank) {
                    dump[10] = 0;
                    dump[11] = static_cast<uint8_t>(found.bankNumber & 0x7F);
                    dump[12] = static_cast<uint8_t>(found.index & 0x7F);
                } else {
                    dump[10] = 0x20;
                }
                upgradeSingleDump(dump);
                fixSingleDumpChecksum(dump.data(), static_cast<int>(dump.size()));
            }
            fromHostQueue->push(dump.data(), static_cast<uint32_t>(dump.size()), -1, 2);
            // What the host played since the change goes on top of the patch, as it did before.
            if (fromProgramChange) replayHostControllers(part, fromHostQueue.get());
        }
    } else {
        // Unknown to the librarian: ask the unit for the part's edit buffer.
        const uint8_t request[10] = {
            0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x30, 0x00, static_cast<uint8_t>(part), 0xF7};
        push(request, sizeof request, 0, 2);
    }

    for (const char* name : kResetControllers) {
        CParameter* controller = findParameter(name);
        if (!controller) continue;
        // A controller the host sent after the change keeps the host's value.
        const int number = std::atoi(name + std::strlen(kStandardControllers));
        if (fromProgramChange && hostControllers[size_t(part)][size_t(number)] >= 0) continue;
        controller->setPosition(part, controller->getDefault(part), false);
    }
}

void CRemoteDevice::replayHostControllers(int part, CMidiQueue* target) {
    for (size_t number = 0; number < hostControllers[size_t(part)].size(); ++number) {
        const int8_t value = hostControllers[size_t(part)][number];
        if (value < 0) continue;
        const uint8_t change[3] = {static_cast<uint8_t>(0xB0 | part), static_cast<uint8_t>(number),
                                   static_cast<uint8_t>(value)};
        if (target)
            target->push(change, sizeof change, -1, 2);
        else
            applyMessage(change, sizeof change);
    }
}

// --- the unit's audio configuration ---

void CRemoteDevice::configureIo(int configuration) {
    if (deviceObject) {
        const bool useAll = configuration == 1 || configuration == 2;
        const bool sendInputs = configuration == 2;
        if (useAll != deviceObject->getUseAllDeviceInputs()) {
            deviceObject->setUseAllDeviceInputs(useAll);
            if (deviceObject->isOpen())
                deviceObject->setDeviceProperty(CDeviceObjectInterface::kPropertyUseAllDeviceInputs,
                                                useAll ? 1 : 0);
        }
        if (sendInputs != deviceObject->getSendHostInputs()) {
            deviceObject->setSendHostInputs(sendInputs);
            if (deviceObject->isOpen())
                deviceObject->setDeviceProperty(CDeviceObjectInterface::kPropertySendHostInputs,
                                                sendInputs ? 1 : 0);
        }
    }
    if (devicePreferences) devicePreferences->setInt("IO Configuration", configuration);
}

// --- direct monitoring: at most one part plays through the first analog pair ---

void CRemoteDevice::directMonitoringChanged(CParameter* p, int part) {
    CParameter* monitoring = internal.directMonitoring;
    CParameter* select2 = outputSelectParameters[0];
    CParameter* select3 = outputSelectParameters[1];
    const int monitored = directMonitoredPart;
    const int saved2 = savedOutputs[0], saved3 = savedOutputs[1];

    if (monitoring && p == monitoring) {
        if (p->getPosition(part) == 1 && part != monitored) {
            savedOutputs = {select2 ? select2->getPosition(part) : 0,
                            select3 ? select3->getPosition(part) : 0};
            if (select2) select2->setValueFromText(part, kDirectMonitoringOutput, true);
            if (select3) select3->setValueFromText(part, kDirectMonitoringOutput, true);
            directMonitoredPart = part;
            if (monitored >= 0) {
                if (select2) select2->setPosition(monitored, saved2, true);
                if (select3) select3->setPosition(monitored, saved3, true);
                monitoring->setPosition(monitored, 0, true);
            }
        } else if (p->getPosition(part) != 1 && part == monitored) {
            // The first of these comes back below and ends the monitoring.
            if (select2) select2->setPosition(monitored, saved2, true);
            if (select3) select3->setPosition(monitored, saved3, true);
        }
    }
    if ((p == select2 || p == select3) && p && part == directMonitoredPart) {
        directMonitoredPart = -1;
        savedOutputs = {0, 0};
        if (monitoring) monitoring->setPosition(part, 0, true);
    }
}

// --- the unit's operating system ---

void CRemoteDevice::compareOsVersion() {
    constexpr const char* kMismatch = "Internal System Info/NXOS Version Mismatch";
    constexpr const char* kRequired = "Internal System Info/NXOS Version Required";
    const int position = osVersionParameter->getPosition(0);
    if (position <= 0) {
        setPositionSending(kMismatch, 0, 0);
        return;
    }
    if (!checkComponentIntegrity) return;
    const int shown = osVersionParameter->getValueText(0) == requiredOsVersion ? 0 : 1;
    setPositionSending(kMismatch, 0, shown);
    setPositionSending(kRequired, 0, shown);
}
