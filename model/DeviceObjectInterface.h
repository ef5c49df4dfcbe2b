// The device object as the synth model drives it: the hardware interface plus closing the claimed
// device and the I/O block size. The device object lives above the model; a factory handed in by
// the model's creator makes one for every connection. The default factory makes none, so a model
// without one runs as if every hardware start failed.
#pragma once

#include "model/HardwareInterface.h"

class CDeviceObjectInterface : public CHardwareInterface {
public:
    ~CDeviceObjectInterface() override = default;

    // Gives the claimed device back; the object may be deleted afterwards.
    virtual void closeDevice() {}
    virtual int getIOBlockSize() { return ioBlockSize; }
    // Stores the size; the device object restarts its stream with it when it is not busy.
    virtual void setIOBlockSize(int frames) { ioBlockSize = frames; }

protected:
    int ioBlockSize = 0;
};

class CDeviceObjectFactory {
public:
    virtual ~CDeviceObjectFactory() = default;
    // A new device object, not yet initialised; the caller owns it. Null when none can be made.
    virtual CDeviceObjectInterface* createDeviceObject() { return nullptr; }
};
