#include "base/SharedMemory.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Named.h"

namespace Ardent::Threading::IPC {

SharedMemory::SharedMemory(const std::string& name, uint32_t size) {
    // A longer name would be cut and could reach another block; refuse it instead.
    if (name.empty() || name.size() > kMaxNameLength || size == 0) return;
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name.c_str());
    if (!mapping) return;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // The view covers the requested size: a block that exists with fewer bytes fails here instead of
    // handing out a view shorter than size().
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (!view) {
        CloseHandle(mapping);
        return;
    }
    name_ = name;
    size_ = size;
    alreadyExisted_ = existed;
    view_ = view;
    mapping_ = mapping;
}

SharedMemory::~SharedMemory() {
    reset();
}

void SharedMemory::reset() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
    size_ = 0;
    alreadyExisted_ = false;
}

} // namespace Ardent::Threading::IPC
