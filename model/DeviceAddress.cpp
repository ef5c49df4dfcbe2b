/*
 * Turns one device list entry into the strings that identify the unit. Fixed-size text fields pass
 * through one length-limited copy. The address and the registry key share the same cleaned serial,
 * so both spell it alike. No state is kept between calls.
 */
#include "model/DeviceAddress.h"

#include "model/ModelDescriptor.h"
#include "model/RemoteDevice.h"

#include <cstring>

namespace {

// Device texts may fill their field without a terminator.
std::string boundedText(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// Explicit ASCII ranges don't depend on the locale, and bytes above 127 fail them all.
bool keepsCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::string safeSerial(const DeviceListEntry& entry) {
    std::string serial = boundedText(entry.serialNumber, sizeof entry.serialNumber);
    // A "/" left in would add a segment to the address: "A/1 2" becomes "A_1_2".
    for (char& c : serial)
        if (!keepsCharacter(c)) c = '_';
    return serial;
}

std::string signatureText(const DeviceListEntry& entry) {
    return boundedText(reinterpret_cast<const char*>(entry.flashSignature),
                       DeviceListEntry::kSignatureTextBytes);
}

std::string bankLetters(const DeviceListEntry& entry) {
    const uint8_t* b = entry.flashSignature + DeviceListEntry::kSignatureTextBytes;
    const uint32_t bits =
        ((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]) >> 6;
    std::string letters;
    // Bytes 80 00 00 40 (hex) set bits 25 and 0 after the shift, giving "ZA".
    for (int bit = 0; bit < 26; ++bit)
        if (bits & (1u << bit)) letters += static_cast<char>('Z' - bit);
    return letters;
}

std::string deviceAddress(const DeviceListEntry& entry) {
    return "orvix://" + safeSerial(entry) + "/" + std::to_string(entry.ramBankCount) + "/" +
           std::to_string(entry.romBankCount) + "/" + bankLetters(entry);
}

std::string deviceLocationName(const DeviceListEntry& entry) {
    // The entry's own model text serves only when the descriptor or its name is null.
    const std::string model = entry.model && entry.model->name
                                  ? std::string(entry.model->name)
                                  : boundedText(entry.modelName, sizeof entry.modelName);
    return model + " (" + boundedText(entry.displayName, sizeof entry.displayName) + ")";
}

std::string deviceKeyPath(const DeviceListEntry& entry) {
    return CRemoteDevice::kDeviceKeyPrefix + safeSerial(entry);
}
