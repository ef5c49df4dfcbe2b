// A read-only view of one registry key under HKEY_CURRENT_USER: the shell reads its few settings
// through it. Every read goes through a 1,024-byte buffer; a larger value counts as absent. A
// REG_SZ is taken within the bytes the registry holds, terminated or not.
#pragma once

#include "platform/win32/Registry.h"

#include <cstdint>
#include <string>

class SimplePrefs {
public:
    static constexpr DWORD kBufferSize = 1024;

    explicit SimplePrefs(const char* keyPath);
    // Closes the key when open.
    virtual ~SimplePrefs();
    SimplePrefs(const SimplePrefs&) = delete;
    SimplePrefs& operator=(const SimplePrefs&) = delete;

    // True only for a REG_DWORD equal to 1; false without an open key.
    virtual bool getBool(const char* name);
    // The first 32 bits of a REG_QWORD (type 11); 0 for any other type or without an open key.
    virtual int32_t getInt(const char* name);
    // The text of a REG_SZ; empty for any other type or without an open key.
    virtual void getString(std::string& text, const char* name);
    // Drops the handle without closing it.
    virtual void forgetKey() { key_ = nullptr; }
    // Opens (creating when missing) the key with read rights; the registry's error code. On failure
    // the handle stays null.
    virtual LONG open();
    virtual void close();

    bool isOpen() const { return key_ != nullptr; }

private:
    // The value's type and bytes (zero-filled past them); false when absent or too large.
    bool read(const char* name, DWORD* type, BYTE (&data)[kBufferSize], DWORD* size);

    std::string path_;
    HKEY key_ = nullptr;
};
