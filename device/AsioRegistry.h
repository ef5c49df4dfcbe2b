// One key below HKEY_LOCAL_MACHINE that the driver client keeps its settings in (the ASIO settings
// key and its per-rate subkeys). Every call opens and closes the key itself.
#pragma once

#include "device/HVString.h"
#include "platform/win32/Registry.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

class AsioRegistry {
public:
    explicit AsioRegistry(const char* path) : mPath(path) {}

    const char* path() const { return mPath.text(); }
    // The key path + "\" + name.
    std::unique_ptr<AsioRegistry> subKey(const char* name) const;

    // Opens the key, creating it when it is missing; true when the value was written.
    bool writeDword(const char* name, uint32_t value);
    // Several values through one opening of the key, written together when it closes; true when
    // every one was written.
    struct NamedDword {
        const char* name;
        uint32_t value;
    };
    bool writeDwords(std::initializer_list<NamedDword> values);
    // `out` := `fallback` first. True only for a REG_DWORD of exactly 4 bytes; a 4-byte value of
    // another type still lands in `out` (the read goes straight into it) but answers false.
    bool readDword(const char* name, uint32_t& out, uint32_t fallback) const;
    // REG_BINARY with the text and its NUL.
    bool writeText(const char* name, const char* text);
    // Several texts as writeText, through one opening of the key as writeDwords; null is "".
    struct NamedText {
        const char* name;
        const char* text;
    };
    bool writeTexts(std::initializer_list<NamedText> values);
    // Empty path: `out` := `fallback`, false. Otherwise `out` changes only when a REG_BINARY of at
    // most 2,048 bytes was read (its first NUL, or its end, ends the text), and only then is it true.
    bool readText(const char* name, HVString& out, const char* fallback) const;

private:
    HKEY openForWriting() const;

    HVString mPath;
};
