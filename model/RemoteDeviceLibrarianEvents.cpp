// Four small services of the synth model: the librarian's events (remote template files loaded
// and saved, revert, the bank synchronisation stalling or giving up), which parts' analog outputs
// the device object delays by the latency compensation, the unit's operating-system version reply,
// and the recently loaded patches of each part.
#include "model/RemoteDevice.h"

#include "model/DeviceObjectInterface.h"
#include "model/MidiMemoryQueue.h"
#include "model/Parameter.h"
#include "model/RemoteTemplateFile.h"
#include "model/RemoteTemplateStore.h"
#include "model/RepositoryInterface.h"
#include "model/TriggeredAction.h"
#include "model/ValueList.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum Event {
    kLoadTemplateFile = 13,
    kSaveTemplateFile = 14,
    kSaveNewTemplateFile = 15,
    kRevert = 20,
    kSyncGaveUp = 33,
    kSyncStalls = 34,
};
constexpr int kNewTemplateFileAction = 10;
constexpr int kTemplateFolderFlag = 7;

// The templates' records: the 27- and 28-byte template record and the 65-byte knob record carry
// the template number in byte 7.
bool isTemplateRecord(size_t length) {
    return length == 27 || length == 28 || length == 65;
}
constexpr int kTemplateNumberByte = 7;

// Output selections: values 0..8 are "Out1 L" to "Out3 R", 9.. the USB outputs.
constexpr int kFirstUsbOutput = 9;
// The compact model has one analog pair: its USB values start at 3 ("USB1 L").
constexpr int kFirstCompactUsbOutput = 3;

const char* const kCableParameters[] = {"Global USB/Output Sounddump Cable Number",
                                        "Global USB/Output MIDI Data Cable Number",
                                        "Global USB/Output Panel Data Cable Number"};

struct Records : CMidiQueue {
    std::vector<std::vector<uint8_t>> all;
    bool push(const uint8_t* data, uint32_t length, int, int) override {
        all.emplace_back(data, data + length);
        return true;
    }
};

// The version reply: F0 00 20 33 01 10 (15|17) hi lo, 64 nibbles low first, then the rest.
constexpr int kVersionReplyLength = 75;
constexpr int kVersionText = 14;
constexpr int kVersionTextEnd = 35;
constexpr uint8_t kSecondBlockRequest[10] = {0xF0, 0x00, 0x20, 0x33, 0x01, 0x10, 0x3B, 0x00, 0x02, 0xF7};

} // namespace

// --- librarian events ---

void CRemoteDevice::repositoryEvent(int32_t event, int32_t a, int32_t b, CRepositoryNode* node) {
    CRemoteTemplateStore* templates = internal.remoteTemplates;
    const int selected = templates ? templates->getPosition(0) : 0;
    switch (event) {
    case kLoadTemplateFile:
        if (CRemoteTemplateFile* file = librarian->getTemplateFile(node)) {
            // The template lands in the slot selected now, whatever slot it was saved from.
            Records records;
            file->copyDataTo(&records);
            for (std::vector<uint8_t>& record : records.all) {
                if (isTemplateRecord(record.size()))
                    record[kTemplateNumberByte] = static_cast<uint8_t>(selected);
                fromHostQueue->push(record.data(), static_cast<uint32_t>(record.size()), 0, 2);
            }
        }
        break;
    case kSaveTemplateFile:
        if (CRemoteTemplateFile* file = librarian->getTemplateFile(node)) {
            file->clearData();
            if (templates) templates->writeTemplate(file->getMidiInput(), selected);
            file->setModified();
        }
        break;
    case kSaveNewTemplateFile:
        if (CTriggeredAction* folder = librarian->getTemplateFolder(node)) {
            CMidiMemoryQueue queue;
            if (templates) templates->writeTemplate(&queue, selected);
            folder->trigger(kNewTemplateFileAction, kTemplateFolderFlag, 0, &queue);
            librarian->saveModified();
        }
        break;
    case kRevert:
        trigger(kRevert, a, b, node);
        break;
    case kSyncGaveUp:
        communicationError = true;
        break;
    case kSyncStalls:
        // The unit gets its three cable numbers again.
        for (const char* name : kCableParameters)
            if (CParameter* cable = findParameter(name)) {
                cable->markForResend();
                cable->setPosition(0, cable->getPosition(0), true);
            }
        break;
    default:
        break;
    }
}

// --- latency compensation ---

void CRemoteDevice::setLatencyCompensation(int milliseconds, int) {
    if (!deviceObject) return;
    PartLatencyState& latency = deviceObject->getPartLatency();
    if (latency.value != milliseconds) {
        latency.value = milliseconds;
        for (auto& pending : latency.pending)
            pending = 1;
    }
    CParameter* select2 = outputSelectParameters[0];
    CParameter* select3 = outputSelectParameters[1];
    CParameter* select = select2 && select2->isEnabled(0) ? select2 : select3;
    const int firstUsb = getModelId() == 1 ? kFirstCompactUsbOutput : kFirstUsbOutput;
    for (int part = 0; part < getPartCount(); ++part) {
        const bool analog = select && select->getValue(part) < firstUsb;
        latencyEnabled[size_t(part)] = analog;
        latency.enabled[part] = analog ? 1 : 0;
        latency.pending[part] = 1;
    }
}

// --- the operating-system version reply ---

void CRemoteDevice::receiveVersionReply(const uint8_t* m, int n) {
    if (!m || n != kVersionReplyLength || (m[6] != 0x15 && m[6] != 0x17)) return;
    const int end = ((m[7] << 2) | m[8]) << 5;
    uint8_t block[32];
    for (int i = 0; i < 32; ++i)
        block[i] = static_cast<uint8_t>((m[9 + 2 * i + 1] << 4) | m[9 + 2 * i]);
    if (end == 32) {
        std::memcpy(versionArea.data(), block, sizeof block);
        firstVersionBlockReceived = true;
        if (deviceObject) deviceObject->push(kSecondBlockRequest, sizeof kSecondBlockRequest, -1, 2);
    } else if (end == 64) {
        std::memcpy(versionArea.data() + 32, block, sizeof block);
        secondVersionBlockReceived = true;
    } else {
        return;
    }
    if (!firstVersionBlockReceived || !secondVersionBlockReceived) return;
    versionArea[kVersionTextEnd] = 0;
    const char* text = reinterpret_cast<const char*>(versionArea.data() + kVersionText);
    const std::string version(text, strnlen(text, kVersionTextEnd - kVersionText));
    CParameter* parameter =
        osVersionParameter ? osVersionParameter : findParameter("Internal System Info/NXOS Version String");
    if (!parameter) return;
    if (CValueListInstance* list = parameter->getValueList(0)) list->setEntry(1, version, -1);
    parameter->setPosition(0, 1, true);
}

// --- recently used patches ---

void CRemoteDevice::addRecentPatch(int part, const uint8_t* data, int length) {
    // An entry holds one dump of the current format at most.
    if (part < 0 || part >= kParts || !data || length <= 0 || length > kDumpBytes) return;
    uint8_t* entries = recentPatches.get() + size_t(part) * kRecentPatches * kDumpBytes;
    int32_t* lengths = recentPatchLengths[size_t(part)].data();
    int32_t& count = recentPatchCounts[size_t(part)];
    auto entry = [&](int i) { return entries + size_t(i) * kDumpBytes; };

    int found = -1;
    for (int i = 0; i < count && found < 0; ++i)
        if (std::memcmp(entry(i), data, size_t(length)) == 0) found = i;
    int moved;
    if (found == 0) {
        moved = 0;
    } else if (found > 0) {
        moved = found;
    } else {
        count = std::min(count + 1, kRecentPatches);
        moved = kRecentPatches - 1;
    }
    std::memmove(entry(1), entry(0), size_t(moved) * kDumpBytes);
    std::memmove(lengths + 1, lengths, size_t(moved) * sizeof(int32_t));
    std::memset(entry(0), 0, kDumpBytes);
    std::memcpy(entry(0), data, size_t(length));
    lengths[0] = length;
}

int CRemoteDevice::getRecentPatchCount(int part) const {
    return part >= 0 && part < kParts ? recentPatchCounts[size_t(part)] : 0;
}

const uint8_t* CRemoteDevice::getRecentPatch(int part, int index, int* length) {
    if (part < 0 || part >= kParts || index < 0 || index >= recentPatchCounts[size_t(part)]) return nullptr;
    if (length) *length = recentPatchLengths[size_t(part)][size_t(index)];
    return recentPatches.get() + (size_t(part) * kRecentPatches + size_t(index)) * kDumpBytes;
}
