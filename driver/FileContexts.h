// The file contexts (KeFile) of opens other than the shared-memory kind, kept in one driver-wide
// list. A device that goes while such files are still open leaves their contexts here; a later close
// frees them, and so does the driver's unload for closes that never come.
#pragma once

#include "driver/core/KeFile.h"

class HVKernelDevice;

class FileContexts {
public:
    // A zeroed, initialised KeFile for `owner`, or null.
    static KeFile* create(HVKernelDevice* owner);
    // Terminates and frees a context made by create(); false for any other pointer.
    static bool destroy(KeFile* file);
    // The device is ending: its contexts stay until their close, owned by nobody.
    static void orphan(HVKernelDevice* owner);
    static bool isOrphan(const KeFile* file);
    // Frees every context left (the driver is unloading).
    static void releaseAll();
    static uint32_t count();
};
