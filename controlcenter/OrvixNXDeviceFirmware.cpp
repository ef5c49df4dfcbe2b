// ROM bank burning, operating-system installation and the firmware package's pictures and driver
// versions of the device class.
#include "base/System.h"
#include "controlcenter/OrvixNXDevice.h"
#include "device/OrvixDeviceObject.h"
#include "device/OrvixDeviceObjectFlash.h"
#include "model/MidiQueue.h"
#include "model/SingleDump.h"
#include "platform/clock/Clock.h"

#include <cstring>

namespace {

constexpr uint32_t kHalf = 32768;
constexpr int kPatches = 128;
constexpr size_t kPatchRecord = 512;
constexpr uint32_t kInstallMarkAddress = 0x1F8000; // the start of flash bank 63

} // namespace

// Cuts a bank into 128 records of 512 bytes and queues each as a 524-byte dump. The image must
// hold the full 64 KiB, as its length is not checked.
void OrvixNXDevice::sendBankToLibrarian(const uint8_t* image, int bank, bool ram) {
    if (!mLibrarianQueue || !image) return;
    // The four RAM banks take bank bytes 1 to 4, so ROM banks start at 5: ROM bank 2 goes out as
    // 7.
    const int bankByte = ram ? bank + 1 : bank + 5;
    for (int i = 0; i < kPatches; ++i) {
        uint8_t dump[524];
        std::memcpy(dump, initialSingleDump, sizeof dump);
        const uint8_t* record = image + i * kPatchRecord;
        std::memcpy(dump + 9, record, 256);
        std::memcpy(dump + kDumpSecondHalf, record + 256, 256);
        readdressDump(dump, sizeof dump, bankByte, i);
        mLibrarianQueue->push(dump, sizeof dump, 0, 2);
    }
}

// A failed bank write does not end the sequence: the settings are still applied and the task
// closed, and the write's code is returned ahead of a settings failure.
int OrvixNXDevice::BurnROMBank(const uint8_t* image, int bank) {
    if (!ready) return -2;
    resetProgress(5);
    stateCommand('Y');
    startTask(kRomBurn, 2);
    if (mListener) mListener->setStatus("Performing ROM Burn", nullptr);
    setStatusText("Burning patches to", bank, "ROM");
    progress("", 0, 0, 0);
    const int result = RestoreROMBank(image, bank, false);
    // Must come before applyDeviceSettings(), or the records would go out without this bank's bit.
    markRomBankWritten(bank, true);
    if (mListener) mListener->setStatus(nullptr, "Applying device settings");
    const bool applied = flash()->applyDeviceSettings();
    finishTask();
    // The bit and the records must have reached the unit, or the bank reads as a factory one.
    return result != 0 ? result : (applied ? 0 : -1);
}

// `images` holds 32 KiB per slot, at slot x 32768, and `present` has one byte per slot, non-zero
// where there is something to write. Slots are handled in even/odd pairs.
int OrvixNXDevice::InstallFirmware(const uint8_t* images, int flashCount, int sramCount, const uint8_t* present,
                                   bool overwriteUserBanks) {
    if (!ready) return -2;
    OrvixDeviceObjectFlash* f = flash();
    if (!f || !images || !present) return -1;
    // A working copy, so that user banks can be struck out without changing the caller's table.
    uint8_t live[binfile::kSlotCount];
    std::memcpy(live, present, sizeof live);
    const bool hadRecord = mEntry && mEntry->flashSignature[0] == 'F';
    mTotal = (flashCount + sramCount) / 2.0 + ((overwriteUserBanks || !hadRecord) ? 4 : 0);
    startTask(kInstall, 3);
    if (mListener) mListener->setStatus("Initializing Installation", " ");
    progress("", 0, 0, 0);
    f->setFlashCountFlag(true);
    mTotal += 1;
    if (!overwriteUserBanks) {
        uint8_t record[32];
        // Without the unit's record the user banks cannot be told apart: install nothing.
        if (!f->readFlashRecord(record)) {
            Ardent::traceMessage("ERROR: could not read the ROM bitfield, nothing installed\n");
            return -1;
        }
        // ROM bank r occupies slots 64 + 2r and 65 + 2r, so bank 3 is slots 70 and 71. A record
        // that does not start with 'F' protects no bank.
        for (int r = 0; r < flashrecords::kRomBanks; ++r)
            if (record[0] == 'F' && OrvixDeviceObjectFlash::romBankBit(r, record) && live[64 + 2 * r]) {
                Ardent::traceMessage("Skipping ROM bank %d\n", r);
                live[64 + 2 * r] = live[65 + 2 * r] = 0;
                mTotal -= 1;
            }
    }
    const double total = mTotal;
    resetProgress(total);
    stateCommand('Y');
    // Pair 62 includes bank 63, where the install mark goes, so it is erased before any range is
    // written; the mark follows after the loop. A failure is remembered, but the installation goes
    // on.
    bool failed = !f->eraseBankPair(62);
    int osBanks = 0;
    for (int s = 0; s <= 62; s += 2)
        osBanks += live[s] ? 1 : 0;

    for (int s = 0; s <= 252; s += 2) {
        if (s == 126) continue;
        if (!live[s] && !live[s + 1]) {
            Ardent::traceMessage("Bank %d doesn't exist -- skipping\n", s);
            continue;
        }
        // A pair with one half present is written as 32 KiB from that half: with slot 70 absent
        // and 71 present, the address is 71 x 0x8000 = 0x238000.
        const int first = live[s] ? s : s + 1;
        const uint32_t length = (live[s] && live[s + 1]) ? 2 * kHalf : kHalf;
        // From slot 128 on, addresses restart at 0 while the image offset keeps counting: slot 130
        // goes to 0x10000 but is read from 0x410000. The fourth argument of writeToFlashBank()
        // differs between the two ranges of slots.
        const uint32_t address = static_cast<uint32_t>(first & 0x7F) * kHalf;
        const uint8_t* bytes = images + static_cast<size_t>(first) * kHalf;
        const double started = static_cast<double>(platform::Clock::get().nowNs()) / 1e9;
        bool ok;
        if (s < 128) {
            if (s < 64) {
                char text[64];
                std::snprintf(text, sizeof text, "Writing OS Bank %d/%d", static_cast<int>(mDone) + 1, osBanks);
                if (mListener) mListener->setStatus("Updating Orvix OS", text);
            } else if (s <= 116) {
                if (mListener) mListener->setStatus("Updating ROM Banks", nullptr);
                setStatusText("Writing patches to", (s - 64) / 2, "ROM");
            } else if (mListener) {
                mListener->setStatus("Finishing Installation", " ");
            }
            ok = f->writeToFlashBank(address, bytes, length, true, false);
            // sendBankToLibrarian() reads a full 64 KiB, so a half bank, or one that failed to
            // write, is not passed on.
            if (ok && s >= 64 && s <= 116 && length == 2 * kHalf)
                sendBankToLibrarian(images + static_cast<size_t>(s) * kHalf, (s - 64) / 2, false);
        } else {
            ok = f->writeToFlashBank(address, bytes, length, false, false);
            mDone += length / kHalf;
        }
        if (ok) {
            Ardent::traceMessage("Finished writing bank pairs %d, %d\n", s, s + 1);
        } else {
            Ardent::traceMessage("FAILED writing bank pairs %d, %d\n", s, s + 1);
            failed = true;
        }
        // Makes the first estimate of the seconds left from an early range, and leaves an existing
        // one alone. The 2.5 seconds are added once per range, not per half.
        if (mRemaining == 0 && mDone <= 2) {
            const double took = static_cast<double>(platform::Clock::get().nowNs()) / 1e9 - started;
            mRemaining = (took + 2.5) / (length / static_cast<double>(kHalf)) * (mTotal - mDone);
        }
    }
    uint8_t mark[32];
    std::memset(mark, 0xFF, sizeof mark);
    mark[0] = 0x00;
    if (!f->writeToFlashBank(kInstallMarkAddress, mark, sizeof mark, true, false)) failed = true;

    if (overwriteUserBanks || !hadRecord) {
        // The bits are cleared before the settings go out. When the unit had a record and user
        // banks are kept, they stay untouched.
        for (int r = 0; r < flashrecords::kRomBanks; ++r)
            markRomBankWritten(r, false);
        if (mListener) mListener->setStatus(nullptr, "Applying device settings");
        if (!f->applyDeviceSettings()) failed = true;
    }
    finishTask();
    Ardent::traceMessage("Finished firmware installation\n");
    // Every range was tried; one that failed leaves the unit without a complete system.
    return failed ? -1 : 0;
}

// Keeps the pointer and copies nothing, so the image must stay valid as long as the device may use
// it.
bool OrvixNXDevice::addScreenImage(const char* task, int index, const uint8_t* image) {
    int list = -1;
    for (int i = 0; i < kImageLists && task; ++i)
        if (std::strcmp(task, kTaskKeys[i]) == 0) list = i;
    if (list < 0) {
        Ardent::traceMessage("ERROR: Task '%s' is not recognized\n", task ? task : "");
        return false;
    }
    if (!image || index < 0) return false;
    std::vector<const uint8_t*>& images = mImages[list];
    // An index past the end grows the list and fills the gap with this same picture, so no entry
    // is null: index 3 on a list of one sets entries 1, 2 and 3. Later calls can replace them.
    if (static_cast<size_t>(index) < images.size())
        images[index] = image;
    else
        images.resize(static_cast<size_t>(index) + 1, image);
    return true;
}

void fileScreenImages(OrvixNXDevice& device, DeviceListEntry* entry, const FirmwareTable& table) {
    device.setDeviceListEntry(entry);
    for (const ScreenImageRecord& record : table.screens)
        device.addScreenImage(record.task, record.index, record.image);
}

// The versions must match exactly. Both are compared even when the first differs, so one run
// traces both mismatches.
bool checkDriverVersions(OrvixNXDevice& device) {
    OrvixDeviceObject* object = device.deviceObject();
    if (!object) return false;
    const DriverVersionTexts texts = object->getVersionStrings();
    bool ok = true;
    if (texts.clientLibrary != "2.9.66.0") {
        Ardent::traceMessage("ERROR: Audio driver mismatch\n");
        Ardent::traceMessage("Compiled version is '%s', host version is '%s'\n", "2.9.66.0", texts.clientLibrary.c_str());
        ok = false;
    }
    if (texts.midiDriver != "1.0.64.0") {
        Ardent::traceMessage("ERROR: MIDI driver mismatch\n");
        Ardent::traceMessage("Compiled version is '%s', host version is '%s'\n", "1.0.64.0", texts.midiDriver.c_str());
        ok = false;
    }
    if (ok) Ardent::traceMessage("Audio/MIDI driver seems ok\n");
    return ok;
}
