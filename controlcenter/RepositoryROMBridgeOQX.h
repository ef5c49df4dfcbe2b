// The program's ROM bridge over its own librarian: one repository (the device manager's build) for
// the selected unit, with the unit's banks from an "orvix://" URL after the default locations, and
// one bank watch on the list of libraries and banks. Bank n of the list is a RAM bank (0..3), a ROM
// bank (4..) or a bank of a patch library on disk. A patch the watched bank does not hold reads as
// the built-in INIT patch.
//
// Its MIDI input hands what the device sends on to the repository unchanged.
#pragma once

#include "controlcenter/RepositoryROMBridge.h"
#include "model/MidiMemoryQueue.h"
#include "model/MidiQueue.h"
#include "model/NotificationCaster.h"

#include <cstdint>
#include <memory>
#include <string>

class CRepository;

// The INIT dump of the program: the librarian's initial single dump with bytes 10, 308 and 328
// cleared (checksums as in that dump until it is readdressed).
const uint8_t* controlCenterInitDump();
// The 512-byte image of a 524-byte single dump: bytes 9..264 and 266..521.
void patchImageOfDump(const uint8_t* dump524, uint8_t* image512);

class RepositoryROMBridgeOQX : public RepositoryROMBridge, public CMidiQueue, private CRepositoryBankWatchClient {
public:
    static constexpr size_t kUrlLength = 512;
    static constexpr size_t kNameLength = 48;

    RepositoryROMBridgeOQX();
    ~RepositoryROMBridgeOQX() override;
    RepositoryROMBridgeOQX(const RepositoryROMBridgeOQX&) = delete;
    RepositoryROMBridgeOQX& operator=(const RepositoryROMBridgeOQX&) = delete;

    // "orvix://serial/ram/rom/letters", then open.
    void openDevice(const char* serial, int ramBanks, int romBanks, const char* letters, CMidiQueue* device,
                    int modelId, const char* name);
    // A new repository; without URL or name it stays without locations.
    void open(const char* url, CMidiQueue* device, int modelId, const char* name);
    // The size of the list of libraries and banks; true when its revision differs from `revision`,
    // which then takes the current one.
    bool getBankCount(int& count, int32_t& revision);

    bool getPatchName(int bank, int patch, char* out11) override;
    bool getBankName(int bank, int revision, char* out, int length) override;
    bool readPatchImage(int bank, int patch, uint8_t* out512) override;
    bool readPatchDump(int bank, int patch, uint8_t* out524) override;
    bool readBankImages(int bank, uint8_t* out) override;
    bool idle() override;

    // MIDI from the unit, to the repository.
    bool push(const uint8_t* data, uint32_t length, int time, int tag) override;

    CRepository* repository() const { return repository_.get(); }
    int bankWatch() const { return watch_; }
    const std::string& url() const { return url_; }
    const std::string& name() const { return name_; }

private:
    void patchChanged(int, const char*) override {}
    // The patch at the position of the watched bank into the queue: the repository's, else the INIT
    // dump (or zeros) addressed to bank 1 and the position. False when the queue stays empty.
    bool fetch(int bank, int patch, bool zerosWhenMissing);
    void closeRepository();
    // The first block of the queue, when it holds a whole dump.
    bool readFirst(uint8_t* out524);

    std::unique_ptr<CRepository> repository_;
    CMidiMemoryQueue queue_;
    int watch_ = -1;
    std::string url_, name_;
    int modelId_ = 0;
    CMidiQueue* device_ = nullptr;
};
