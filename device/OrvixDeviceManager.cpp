/*
 * Keeps a list of the units the driver reports, identifies each new one from its flash and marks
 * entries as owned for the callers that claim them. Driver callbacks only leave marks; refresh
 * registers the process, and refreshList then matches the driver's devices to the list by device
 * id and has identifyDevice fill in new entries. Without a registration the list is not built,
 * because refreshList returns at once. Where both locks are held, mListLock is taken before
 * mDirtyLock, and new code must keep that order. mListRevision rises when entries come or go, so a
 * reader can compare numbers instead of entries.
 */
#include "device/OrvixDeviceManager.h"

#include "base/System.h"
#include "device/HVDeviceProxy.h"
#include "device/LastConfigResult.h"
#include "device/UnitSerial.h"
#include "model/ModelDescriptor.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

using namespace unitserial;

namespace {

constexpr uint32_t kInformationBlockAddress = 0x7FFFA0;
constexpr uint32_t kOldInformationBlockAddress = 0x40FFA0;
constexpr uint32_t kOsRecordAddress = 0x400009;
// The fields read from this block start at 0 (user name), 32 (flash signature), 64 (scrambled
// serial), 79 and 81 (two hardware numbers).
constexpr size_t kInformationBlockSize = 96;
constexpr size_t kOsRecordSize = 80;
// The text runs to the end of the record, which leaves 80 - 37 = 43 bytes for it, terminator
// included.
constexpr size_t kOsTextOffset = 37;

// The entry's text fields are fixed in size: a longer text is cut to fit.
template <size_t N> void copyText(char (&to)[N], const char* from) {
    // One byte is kept for the terminator, so a 128-byte field takes at most 127 characters. The
    // source must not be null, and bytes behind the new terminator keep their old content.
    const size_t n = strnlen(from, N - 1);
    std::memmove(to, from, n); // a caller may pass a text that overlaps
    to[n] = 0;
}

// Model name and status from the serial's generation and model letter.
struct SerialModel {
    const char* name;
    bool accepted;
};

// Only the first two characters decide. The names are literals, so the returned pointer stays
// valid after the serial's buffer is gone.
SerialModel modelBySerial(const char* serial) {
    const char generation = serial[0], letter = serial[1];
    if (generation != kGenerationFirst && generation != kGenerationSecond) return {"Unsupported Device", false};
    const bool first = generation == kGenerationFirst;
    switch (letter) {
    case kLetterPlinth:
        return {first ? "Orvix NX Plinth" : "Orvix NX2 Plinth", true};
    case kLetterClavier:
        return {first ? "Orvix NX Clavier" : "Orvix NX2 Clavier", true};
    case kLetterTundra:
        return {first ? "Orvix NX Tundra" : "Orvix NX2 Tundra", true};
    case kLetterBase:
        return {first ? "Orvix NX" : "Orvix NX2", true};
    case kLetterBrio:
    case kLetterBrioAlt:
        // This model exists in the first generation only; a second-generation serial with either
        // letter ends as unknown.
        if (first) return {"Orvix NX Brio", true};
        break;
    default:
        break;
    }
    return {"Unknown Orvix NX", false};
}

} // namespace

// Built on first use rather than at load, so that it never runs before the stand-ins it calls.
OrvixDeviceManager& OrvixDeviceManager::instance() {
    // Never destroyed: at exit the calling thread's state, which closing its units needs, is gone
    // before static objects are; the process's end releases what it holds.
    static OrvixDeviceManager* manager = new OrvixDeviceManager();
    return *manager;
}

OrvixDeviceManager::OrvixDeviceManager() {
    // The process id's bytes from the least significant up, over "-------- pid".
    copyText(mApplicationName, "-------- pid");
    const uint32_t pid = GetCurrentProcessId();
    // Eight hex digits and the terminator.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%02X%02X%02X%02X", pid & 0xFF, (pid >> 8) & 0xFF, (pid >> 16) & 0xFF,
                  pid >> 24);
    // Copies the digits without their terminator, so the " pid" behind them survives: process id
    // 0x1234 gives "34120000 pid".
    std::memcpy(mApplicationName, digits, 8);
    copyText(mApplicationDetail, "0.0.0.0");
    mCreatingThreadId = GetCurrentThreadId();
}

OrvixDeviceManager::~OrvixDeviceManager() {
    delete mRegistrationBlock;
    mRegistrationBlock = nullptr;
    mList.clear();
    // The base tears the driver client down; this object's callbacks must not run meanwhile.
    if (mInitialised) {
        oc_term(this);
        mInitialised = false;
    }
}

void OrvixDeviceManager::markDirty() {
    std::lock_guard<Ardent::Threading::Lock> dirty(mDirtyLock);
    mListDirty = true;
}

bool OrvixDeviceManager::isListDirty() {
    std::lock_guard<Ardent::Threading::Lock> dirty(mDirtyLock);
    return mListDirty;
}

void OrvixDeviceManager::orvixAttached(HVDeviceProxy*) { markDirty(); }

// Marking the entry, not just the list, matters when the same device id is back before the next
// refresh: the entry would otherwise be kept with what was read before the removal. Unlike an
// arrival, this waits for a refresh running on another thread, since it needs the list lock.
void OrvixDeviceManager::orvixDetached(HVDeviceProxy* device) {
    {
        std::lock_guard<Ardent::Threading::Lock> list(mListLock);
        for (auto& entry : mList)
            if (entry->device == device) entry->status = DeviceListEntry::kRebuild;
    }
    // The flag is set after the entries are marked. The other way round, a refresh could clear the
    // flag before the rebuild status was there to be seen.
    std::lock_guard<Ardent::Threading::Lock> dirty(mDirtyLock);
    OrvixDeviceBaseClass::orvixDetached(device);
    mListDirty = true;
}

bool OrvixDeviceManager::initialise() { return registerApplication(mApplicationName, mApplicationDetail); }

void OrvixDeviceManager::startOverWhenClientEnded() {
    // A client that was started but has no state left is one that has ended; in every other case
    // there is nothing to give up.
    if (!mInitialised || state) return;
    // The entries' devices and any open unit were that client's; the block announced a program
    // that no longer manages anything.
    mInitialised = false;
    mOpen = false;
    mDevice = nullptr;
    mBootLoaderVersion = 0;
    delete mRegistrationBlock;
    mRegistrationBlock = nullptr;
    mRegistered = false;
    mAnotherProgramHolds = false;
    mConfigurationFailure = false;
    {
        std::lock_guard<Ardent::Threading::Lock> list(mListLock);
        if (!mList.empty()) {
            // Owner marks go with the entries. A later releaseDevice with an old key matches
            // nothing, because rebuilt entries get new keys.
            mList.clear();
            ++mListRevision;
        }
    }
    // Without this the emptied list would count as up to date, and the next refreshList would
    // return before asking the new client.
    markDirty();
}

bool OrvixDeviceManager::registerApplication(const char* name, const char* detail) {
    startOverWhenClientEnded();
    // Calls the base explicitly: the override in this class would lead straight back here.
    if (!mInitialised) OrvixDeviceBaseClass::initialise();
    // Tested before the texts are copied, so the name and detail cannot drift from what the block
    // already announces.
    if (mRegistered) return false;
    // Compares pointers, not texts: initialise passes the members themselves, which need no copy.
    // Null becomes an empty text.
    if (name != mApplicationName) copyText(mApplicationName, name ? name : "");
    if (detail != mApplicationDetail) copyText(mApplicationDetail, detail ? detail : "");
    if (!mRegistrationBlock) {
        mRegistrationBlock = new Ardent::Threading::IPC::SharedMemory(kRegistrationBlockName, kRegistrationBlockSize);
        if (!mRegistrationBlock->view() || mRegistrationBlock->alreadyExisted()) {
            // Another program holds the units. Keeping its block open would keep the name alive
            // after that program ended, and then nobody would manage units again.
            mAnotherProgramHolds = mRegistrationBlock->alreadyExisted();
            delete mRegistrationBlock;
            mRegistrationBlock = nullptr;
            return false;
        }
    }
    mAnotherProgramHolds = false;
    // Zeroed first, so the bytes behind both texts are zero in the shared block too.
    DeviceManagerRegistration record{};
    record.recordSize = sizeof record;
    record.version = 1;
    copyText(record.applicationName, mApplicationName);
    copyText(record.applicationDetail, mApplicationDetail);
    std::memcpy(mRegistrationBlock->view(), &record, sizeof record);
    // Must come before refreshList, which does nothing while this is false.
    mRegistered = true;
    refreshList();
    return true;
}

void OrvixDeviceManager::readConfigurationFailure() {
    // Cleared first, so a failed reading or two zero values yields false instead of the previous
    // answer.
    mConfigurationFailure = false;
    uint32_t value = 0, usbValue = 0;
    if (!readLastConfigResult(&value, &usbValue) || (value == 0 && usbValue == 0)) return;
    mConfigurationFailure = usbValue == kUsbStatusNoBandwidth;
}

bool OrvixDeviceManager::refresh() {
    startOverWhenClientEnded();
    // The result is not needed: if registration fails, refreshList leaves both the list and the
    // dirty flag alone, and the next refresh tries again.
    if (!mRegistered) initialise();
    if (isListDirty()) refreshList();
    {
        std::lock_guard<Ardent::Threading::Lock> list(mListLock);
        // Catches a unit that refreshList had to skip because its information could not be read.
        // With two units counted and one listed, the list is marked again and the next refresh
        // retries.
        if (oc_getDeviceCount(this) != static_cast<int32_t>(mList.size())) markDirty();
    }
    readConfigurationFailure();
    return mConfigurationFailure;
}

// Text and bcdDevice must both match exactly, case included: "Orvix NX" with 0x0300 gives
// descriptor 2, while "Orvix NX Brio" with 0x0300 gives null.
const ModelDescriptor* OrvixDeviceManager::recogniseModel(const char* product, uint16_t bcdDevice) {
    if (std::strcmp(product, "ORVIX NX") == 0 || std::strcmp(product, "Orvix NX") == 0) {
        if (bcdDevice == 0x0100) return findModelDescriptor(0);
        if (bcdDevice == 0x0300) return findModelDescriptor(2);
    } else if (std::strcmp(product, "Orvix NX Brio") == 0 && bcdDevice == 0x0100) {
        return findModelDescriptor(1);
    }
    return nullptr;
}

void OrvixDeviceManager::appendEntry(DeviceListEntry* entry) { mList.emplace_back(entry); }

// Works by mark and sweep: every entry starts as stale, those the driver still reports are cleared
// or replaced, and what remains stale is erased at the end.
void OrvixDeviceManager::refreshList() {
    if (!mRegistered) return;
    {
        std::lock_guard<Ardent::Threading::Lock> dirty(mDirtyLock);
        if (!mListDirty) return;
        mRefreshRunning = true;
        // Cleared before the driver is asked, so a unit arriving during the scan sets it again and
        // is picked up by the next refresh. Clearing it at the end would lose that arrival.
        mListDirty = false;
    }
    std::lock_guard<Ardent::Threading::Lock> list(mListLock);
    for (auto& entry : mList)
        entry->stale = true;
    readConfigurationFailure();
    bool changed = false;
    const int32_t count = oc_getDeviceCount(this);
    for (int32_t i = 0; i < count; ++i) {
        DeviceInfoRecord info;
        if (!oc_getDeviceInfo(this, i, &info)) {
            // A unit identified before was closed with its main handle: open that again, or the
            // unit would drop out of the list at this refresh.
            HVDeviceProxy* device = oc_getDevice(this, i);
            if (!device || !device->open(false) || !oc_getDeviceInfo(this, i, &info)) continue;
        }
        auto same = std::find_if(mList.begin(), mList.end(),
                                 [&](const auto& e) { return e->deviceId == info.deviceId; });
        if (same != mList.end()) {
            // An entry not marked for rebuild is kept as it is, with its key and owner, and its
            // flash is not read again.
            if ((*same)->status != DeviceListEntry::kRebuild) {
                (*same)->stale = false;
                continue;
            }
            mList.erase(same);
            changed = true;
        }
        auto* entry = new DeviceListEntry{};
        // A fresh key for each entry lets releaseDevice tell a rebuilt entry from its predecessor
        // with the same device id.
        const GUID key = Ardent::newGuid();
        std::memcpy(entry->key, &key, sizeof entry->key);
        entry->deviceId = info.deviceId;
        entry->bcdDevice = info.bcdDevice;
        // Both texts are used as C strings below, so their ends are forced here.
        info.product[sizeof info.product - 1] = 0;
        info.manufacturer[sizeof info.manufacturer - 1] = 0;
        entry->model = recogniseModel(info.product, info.bcdDevice);
        // An unrecognised device is still listed, so that it can be shown, but it is never opened
        // and its device pointer stays unset.
        if (!entry->model) {
            copyText(entry->modelName, "Unknown Device");
            copyText(entry->displayName,
                     (std::string("USB ") + info.product + "/" + info.manufacturer).c_str());
            entry->status = DeviceListEntry::kNotRecognised;
            copyText(entry->message, "The device was not recognized.");
        } else {
            copyText(entry->displayName, info.product);
            entry->device = oc_getDevice(this, i);
            // The entry is appended whatever this returns; if the unit cannot be opened, it keeps
            // the USB product text as its name.
            identifyDevice(entry);
        }
        appendEntry(entry);
        changed = true;
    }
    const size_t before = mList.size();
    std::erase_if(mList, [](const auto& e) { return e->stale; });
    // Both tests are needed. Replacing an entry can leave the size equal, which only the flag
    // shows; unplugging one of two units adds nothing, which only the size shows.
    if (changed || mList.size() != before) ++mListRevision;
    std::lock_guard<Ardent::Threading::Lock> dirty(mDirtyLock);
    mRefreshRunning = false;
}

// Returns true once a verdict is reached, even an unfavourable one such as old firmware; false
// means that nothing was read and the entry is unchanged.
bool OrvixDeviceManager::identifyDevice(DeviceListEntry* entry) {
    if (hasDevice()) return false;
    if (!openDevice(entry->device)) return false;
    entry->bootLoaderVersion = 0;
    entry->inBootLoader = isInBootLoader();
    if (entry->inBootLoader) entry->bootLoaderVersion = getBootLoaderVersion();

    uint8_t block[kInformationBlockSize], os[kOsRecordSize];
    bool found = false;
    for (uint32_t address : {kInformationBlockAddress, kOldInformationBlockAddress}) {
        // Refilled for each address, so that nothing from a failed attempt is taken for data of
        // the next.
        std::memset(block, 0xFF, sizeof block);
        std::memset(os, 0xFF, sizeof os);
        // A block counts only if the first byte of its scrambled serial is 6 or 7 and the
        // operating-system record can be read as well; otherwise the older address is tried.
        if (readFlash(address, sizeof block, block) && (block[64] == 6 || block[64] == 7) &&
            readFlash(kOsRecordAddress, sizeof os, os)) {
            found = true;
            break;
        }
    }
    if (!found) {
        // Without a block, a unit in its boot loader is reported as unsupported, whereas one
        // running normally is taken to have firmware that needs an update.
        if (entry->inBootLoader) {
            entry->status = DeviceListEntry::kNotRecognised;
            copyText(entry->displayName, "Unsupported Device");
            copyText(entry->message, "Not supported or needs service.");
            copyText(entry->modelName, "Unknown");
        } else {
            entry->status = DeviceListEntry::kFirmwareTooOld;
            copyText(entry->displayName, "Old Firmware");
            copyText(entry->message, "Firmware needs to be updated");
            copyText(entry->modelName, "Orvix");
        }
        entry->osVersion = 0;
        copyText(entry->osVersionText, "unknown");
        // Each way out after a successful open has to close, or hasDevice would turn away the next
        // unit.
        close();
        return true;
    }

    char serial[DeviceListEntry::kSerialBytes] = {};
    unscramble(block + 64, serial);
    copyText(entry->modelName, entry->model ? entry->model->name : "");
    entry->status = entry->inBootLoader ? DeviceListEntry::kIdentifiedInBootLoader : DeviceListEntry::kReady;
    const SerialModel bySerial = modelBySerial(serial);
    copyText(entry->modelName, bySerial.name);
    // The serial overrules the model found from the USB text: an unaccepted one replaces the
    // status set above, though the remaining fields are still filled in.
    if (!bySerial.accepted) entry->status = DeviceListEntry::kNotRecognised;
    copyText(entry->displayName, entry->modelName);
    std::memcpy(entry->serialNumber, serial, sizeof serial);

    // High byte first: bytes 1 and 4 give 260.
    entry->hardwareA = block[79] * 256 + block[80];
    entry->hardwareB = block[81] * 256 + block[82];
    if (entry->model) {
        entry->ramBankCount = entry->model->ramBankCount;
        entry->romBankCount = entry->model->romBankCount;
    }
    if (std::memcmp(block + 32, "FLSH", 4) == 0) {
        std::memcpy(entry->flashSignature, block + 32, sizeof entry->flashSignature);
        // Has to follow the copy from the descriptor, whose bank count it replaces for this model
        // when the signature is present.
        if (entry->model && entry->model->modelId == 0) entry->romBankCount = 26;
    } else {
        std::memset(entry->flashSignature, 0, sizeof entry->flashSignature);
    }
    // A first byte of 0xFF means that no name is stored, and the model name stays as display name.
    // A first byte of zero counts as a stored but empty name, which claimBest ranks separately.
    entry->hasUserName = block[0] != 0xFF;
    if (entry->hasUserName) {
        char name[32] = {};
        // Copies 31 bytes into a zeroed 32, so a name that fills its field still ends.
        std::memcpy(name, block, 31);
        copyText(entry->displayName, name);
    }

    const size_t textRoom = kOsRecordSize - kOsTextOffset;
    const auto* text = reinterpret_cast<const char*>(os + kOsTextOffset);
    // The version is believed only if the text ends within its 43 bytes; an unterminated one is
    // treated as no system at all.
    if (std::memchr(text, 0, textRoom)) {
        copyText(entry->osVersionText, text);
        // The high byte counts in steps of 128: bytes 1 and 5 give 133.
        entry->osVersion = os[0] * 128 + os[1];
    } else {
        copyText(entry->osVersionText, "no NXOS");
        entry->osVersion = 0;
    }
    close();
    return true;
}

// Among free, eligible entries, one without a serial scores 3 whatever its model. With a matching
// model, or when any model is accepted, an empty display name scores 2 and a filled one 1; a score
// of 0 is never claimed.
bool OrvixDeviceManager::claimBest(void* owner, int32_t modelId, bool (*eligible)(int32_t, int32_t),
                                   int32_t minimum, DeviceListEntry* out) {
    std::lock_guard<Ardent::Threading::Lock> list(mListLock);
    DeviceListEntry* best = nullptr;
    int bestScore = 0;
    for (auto& entry : mList) {
        if (entry->owner || !eligible(entry->status, minimum)) continue;
        int score = 0;
        if (entry->serialNumber[0] == 0)
            score = 3;
        else if ((entry->model && entry->model->modelId == modelId) || mAnyModel)
            score = entry->displayName[0] == 0 ? 2 : 1;
        // Strictly greater, so the earliest entry wins a tie.
        if (score > bestScore) {
            best = entry.get();
            bestScore = score;
        }
    }
    if (!best) return false;
    best->owner = owner;
    // Copied after the owner is set and under the list lock, so the caller's copy shows the claim
    // and stays usable after the entry is erased.
    if (out) *out = *best;
    return true;
}

bool OrvixDeviceManager::claimDevice(void* owner, int32_t modelId, DeviceListEntry* out) {
    // Only an exact kReady will do here, so the minimum is ignored and 0 merely fills the
    // parameter.
    return claimBest(
        owner, modelId, [](int32_t status, int32_t) { return status == DeviceListEntry::kReady; }, 0, out);
}

bool OrvixDeviceManager::claimDevice(void* owner, int32_t modelId, int32_t minimumStatus, DeviceListEntry* out) {
    // The minimum travels as an argument because a lambda that captured it could not become a
    // plain function pointer.
    return claimBest(
        owner, modelId, [](int32_t status, int32_t minimum) { return status >= minimum; }, minimumStatus, out);
}

bool OrvixDeviceManager::claimDevice(void* owner, const char* serial, const char* name, int32_t modelId,
                                     int32_t minimumStatus, DeviceListEntry* out) {
    std::lock_guard<Ardent::Threading::Lock> list(mListLock);
    DeviceListEntry* best = nullptr;
    int bestScore = 0;
    for (auto& entry : mList) {
        if (entry->owner || entry->status < minimumStatus) continue;
        int score = 0;
        // A serial match outranks model and name together, 3 against 2. A serial that matches
        // nothing does not end the search: model or name can still earn a claim.
        if (serial && *serial && strncmp(serial, entry->serialNumber, sizeof entry->serialNumber) == 0) {
            score = 3;
        } else {
            if ((entry->model && entry->model->modelId == modelId) || mAnyModel) score = 1;
            // An empty name names no unit: a claim by serial number must not take another unnamed unit.
            if (name && *name && strncmp(name, entry->displayName, sizeof entry->displayName) == 0) ++score;
        }
        if (score > bestScore) {
            best = entry.get();
            bestScore = score;
        }
    }
    if (!best) return false;
    best->owner = owner;
    if (out) *out = *best;
    return true;
}

int32_t OrvixDeviceManager::getChangeCount() {
    std::lock_guard<Ardent::Threading::Lock> list(mListLock);
    return mListRevision;
}

void OrvixDeviceManager::lockList() {
    mListLock.enter();
    // Changed only while the lock is held, hence after entering here and before leaving in
    // unlockList. Each lockList needs its own unlockList.
    ++mListBusy;
}

void OrvixDeviceManager::unlockList() {
    --mListBusy;
    mListLock.leave();
}

// Looks up the driver's device id, not the 16-byte key that releaseDevice expects.
bool OrvixDeviceManager::claimDeviceByKey(void* owner, int32_t deviceId, DeviceListEntry* out) {
    std::lock_guard<Ardent::Threading::Lock> list(mListLock);
    for (auto& entry : mList) {
        if (entry->deviceId != deviceId) continue;
        entry->owner = owner;
        if (out) *out = *entry;
        return true;
    }
    return false;
}

// Owner and key must both match, so a release that comes after the entry was rebuilt leaves the
// new entry's owner alone.
void OrvixDeviceManager::releaseDevice(void* owner, const uint8_t* key) {
    std::lock_guard<Ardent::Threading::Lock> list(mListLock);
    for (auto& entry : mList)
        if (entry->owner == owner && std::memcmp(entry->key, key, sizeof entry->key) == 0) entry->owner = nullptr;
}

// Takes no lock itself. The pointer lasts only until a refresh erases the entry, so hold the list
// with lockList while using it; an index out of range gives null.
const DeviceListEntry* OrvixDeviceManager::getEntry(int index) const {
    return index >= 0 && index < static_cast<int>(mList.size()) ? mList[static_cast<size_t>(index)].get() : nullptr;
}
