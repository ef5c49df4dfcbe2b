// Every device the driver's tables name: the devices the driver package is installed for, besides
// the synthesizer. Each appears once (by vendor and product id; a row of any product names the
// whole vendor).
#pragma once

#include "driver/devices/DeviceRow.h"

#include <string>
#include <vector>

std::vector<DeviceRow> servedDevices();
// The hardware ids of those devices as the bus reports them ("USB\VID_0A4A&PID_5B01"; a whole vendor
// as "USB\VID_0746*").
std::vector<std::string> servedHardwareIds();
