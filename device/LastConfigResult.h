// The driver's record of how its last configuration of a unit went, kept in its service key: the
// status and, when that is a failure, the USB stack's own status.
#pragma once

#include <cstdint>

// The USB stack's status for a configuration that found too little bus bandwidth.
inline constexpr uint32_t kUsbStatusNoBandwidth = 0x80000700;
inline constexpr const char* kDriverServiceKey = "System\\CurrentControlSet\\SERVICES\\ORVIXUSB";

// Both outputs 0 first. False when the key cannot be opened or "LAST_CONFIG_RESULT" is missing or
// not a 4-byte value; a non-zero result also reads "LAST_CONFIG_RESULT_USBD". The key is opened for
// reading only, which every user may.
bool readLastConfigResult(uint32_t* value, uint32_t* usbValue);
