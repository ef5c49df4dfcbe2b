// Whether a device sits behind an external high-speed hub: walk up the device tree from the
// device's node; at each node, look through the hub interfaces it has for a port holding a hub with
// the ids wanted so far (at first the device's own); each hub met makes its ids the wanted ones for
// the level above. A match needs a hub of USB 2.0 or later, so a device on a root hub's own port is
// never marked: the host controller above the root hub has no hub interface.
#pragma once

#include "platform/win32/SetupApi.h"

#include <cstdint>

using GetDeviceIdRoutine = CONFIGRET (*)(DEVINST, LPSTR, ULONG, ULONG);
using GetParentRoutine = CONFIGRET (*)(PDEVINST, DEVINST, ULONG);

void searchParentHubs(GetDeviceIdRoutine getId, GetParentRoutine getParent, DEVINST node, bool& found,
                      uint16_t productId, uint16_t vendorId, uint32_t& hubCount);
void searchHubInstance(const char* instanceId, uint16_t& productId, uint16_t& vendorId, bool& found,
                       uint32_t& hubCount);
// Ports the hub reports (0 when it does not answer).
uint32_t countHubPorts(HANDLE hub);
// The port holds a hub with the wanted ids (counted) of USB 2.0 or later.
bool matchHubPort(HANDLE hub, uint32_t port, uint16_t productId, uint16_t vendorId, uint32_t& hubCount);
