// Names the synth model derives from a claimed unit: its librarian location and "orvix://" address,
// its registry key and the text of its flash signature. The serial comes from the unit's flash, so
// it enters a key or an address only as letters, digits, "-" and "_".
#pragma once

#include "model/DeviceListEntry.h"

#include <string>

// The serial with every other character replaced by "_".
std::string safeSerial(const DeviceListEntry& entry);
// The signature text: the first 18 bytes of the flash signature, up to the first zero byte.
std::string signatureText(const DeviceListEntry& entry);
// The unit's banks as letters: bytes 18..21 of the signature read big-endian and shifted right by
// 6; bit 0 is "Z", bit 25 "A", written from bit 0 up.
std::string bankLetters(const DeviceListEntry& entry);
// "orvix://" serial "/" RAM banks "/" ROM banks "/" letters.
std::string deviceAddress(const DeviceListEntry& entry);
// The model's name, " (", the unit's display name, ")".
std::string deviceLocationName(const DeviceListEntry& entry);
// The per-device key below the current user's hive.
std::string deviceKeyPath(const DeviceListEntry& entry);
