// The driver's registry reads and writes under absolute kernel key paths
// ("\REGISTRY\Machine\..."). Failures never stop the caller: reads yield the default, writes print
// a warning. PASSIVE_LEVEL only.
#pragma once

#include <cstdint>

uint32_t registryGetLong(const char16_t* keyPath, const char16_t* valueName, uint32_t defaultValue);
uint64_t registryGetQWord(const char16_t* keyPath, const char16_t* valueName, uint64_t defaultValue);
void registrySetLong(const char16_t* keyPath, const char16_t* valueName, uint32_t value);
void registryWriteBinary(const char16_t* keyPath, const char16_t* valueName, const void* data,
                         uint32_t length);
// True when a REG_BINARY of exactly `length` bytes was copied.
bool registryReadBinary(const char16_t* keyPath, const char16_t* valueName, void* destination,
                        uint32_t length);

// A key held open (and made when missing) while a group of values is set, so that the registry
// writes them together when the group ends. When the key cannot be opened, each value is set as
// registrySetLong would. PASSIVE_LEVEL only.
class RegistryWriteGroup {
public:
    explicit RegistryWriteGroup(const char16_t* keyPath);
    ~RegistryWriteGroup();
    RegistryWriteGroup(const RegistryWriteGroup&) = delete;
    RegistryWriteGroup& operator=(const RegistryWriteGroup&) = delete;

    void setLong(const char16_t* valueName, uint32_t value);

private:
    const char16_t* mPath;
    void* mKey = nullptr;
};

// A key held open while a group of values is read, so that its path is resolved once rather than
// per value (a device's settings are hundreds of values). Each read behaves as registryGetLong:
// a value missing, of another type or size gives the default, with the same warning. When the key
// cannot be opened, each value is read as registryGetLong would. PASSIVE_LEVEL only.
class RegistryReadGroup {
public:
    explicit RegistryReadGroup(const char16_t* keyPath);
    ~RegistryReadGroup();
    RegistryReadGroup(const RegistryReadGroup&) = delete;
    RegistryReadGroup& operator=(const RegistryReadGroup&) = delete;

    uint32_t getLong(const char16_t* valueName, uint32_t defaultValue);

private:
    const char16_t* mPath;
    void* mKey = nullptr;
};
