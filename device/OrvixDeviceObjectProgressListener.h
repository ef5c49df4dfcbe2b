// What a device object reports while it reads or writes the unit's memories in its boot loader.
#pragma once

class OrvixDeviceObjectProgressListener {
public:
    // `text` says what runs; `done` of `total` steps. False stops the running read or write.
    virtual bool progress(const char* text, int a, int total, int done) {
        (void)text, (void)a, (void)total, (void)done;
        return true;
    }
    // A bank (or 16 KiB of one) is about to be read or written.
    virtual void bankStep(int bank) { (void)bank; }
    virtual ~OrvixDeviceObjectProgressListener() = default;
};
