// What the application hears of a running device operation: progress with the seconds left, the
// two status lines, and each bank written.
#pragma once

#include "device/OrvixDeviceObjectProgressListener.h"

class OrvixNXDeviceObjectProgressListener : public OrvixDeviceObjectProgressListener {
public:
    virtual void setProgress(double percent, double secondsLeft) = 0;
    // Either text may be null and then stays as it was.
    virtual void setStatus(const char* title, const char* text) = 0;
    virtual void bankWritten(int bank) = 0;
};
