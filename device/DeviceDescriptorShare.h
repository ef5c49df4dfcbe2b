// The descriptor summaries of the process's device records. Every driver client of a process lists
// the same units (one per plug-in instance), and a summary is 96 KB, so records that read the same
// bytes from the driver hold one copy; a copy goes with the last record holding it. Equal bytes are
// the same summary, so nothing has to tell a copy that its unit went or changed.
#pragma once

#include "driver/core/DriverInterface.h"

#include <memory>

class DeviceDescriptorShare {
public:
    // A summary equal to `read`: the copy another record holds, or a new one. Any thread.
    static std::shared_ptr<const DeviceDescriptorInfo> share(const DeviceDescriptorInfo& read);
    // Copies held by some record now (tests).
    static size_t heldCopies();
};
