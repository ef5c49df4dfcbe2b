// The device manager's way into its librarian for the unit's ROM banks: patch names, patch images
// and whole banks of the factory and user ROM banks (librarian bank n: RAM banks 0..3, ROM bank r
// at r + 4). The librarian side fills the slots; the device class only reads whole banks.
#pragma once

#include <cstdint>

class RepositoryROMBridge {
public:
    virtual ~RepositoryROMBridge() = default;
    virtual bool getPatchName(int bank, int patch, char* out11) {
        (void)bank, (void)patch, (void)out11;
        return false;
    }
    virtual bool getBankName(int bank, int revision, char* out, int length) {
        (void)bank, (void)revision, (void)out, (void)length;
        return false;
    }
    virtual bool readPatchImage(int bank, int patch, uint8_t* out512) {
        (void)bank, (void)patch, (void)out512;
        return false;
    }
    virtual bool readPatchDump(int bank, int patch, uint8_t* out524) {
        (void)bank, (void)patch, (void)out524;
        return false;
    }
    // 128 patch images of 512 bytes (single-dump bytes 9..264, then 266..521) of librarian bank
    // `bank`; false when there is no such bank.
    virtual bool readBankImages(int bank, uint8_t* out) {
        (void)bank, (void)out;
        return false;
    }
    // Whether work was done.
    virtual bool idle() { return false; }
};
