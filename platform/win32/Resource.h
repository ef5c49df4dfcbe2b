// Embedded resources. Each deliverable links a table generated from
// resources/<deliverable>/<TYPE>/<NAME> (cmake: orvix_resources); the table registers itself
// with the module (program or shared library) that holds it. Lookup ignores letter case.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <string_view>

namespace win32 {

struct ResourceEntry {
    const char* path;  // "TYPE/NAME"; null ends the table
    const unsigned char* begin;
    const unsigned char* end;
};

class ResourceTableRegistration {
public:
    ResourceTableRegistration(const char* deliverable, const ResourceEntry* entries);
    ~ResourceTableRegistration();

private:
    const ResourceEntry* entries_;
};

struct ResourceData {
    const unsigned char* data = nullptr;
    size_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// "TYPE/NAME" in the module's table (null module: the main program, then any module).
ResourceData findResource(HMODULE module, std::string_view typeSlashName);

}  // namespace win32

// The Win32 calls over the same tables. Names and types are strings here (no integer ids).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC res);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC res);
