// A named block of memory shared between processes: created on first use, opened by every later
// user of the same name, gone when the last holder has closed it.
#pragma once

#include "platform/win32/Types.h"

#include <cstdint>
#include <string>

namespace Ardent::Threading::IPC {

class SharedMemory {
public:
    static constexpr size_t kMaxNameLength = 255;

    // Creates the mapping of `size` bytes, or opens it when the name exists (alreadyExisted), and
    // maps it for reading and writing. On any failure view() is null and size() 0.
    SharedMemory(const std::string& name, uint32_t size);
    virtual ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    const std::string& name() const { return name_; }
    uint32_t size() const { return size_; }
    bool alreadyExisted() const { return alreadyExisted_; }
    void* view() const { return view_; }
    HANDLE mapping() const { return mapping_; }

private:
    void reset();

    std::string name_;
    uint32_t size_ = 0;
    bool alreadyExisted_ = false;
    void* view_ = nullptr;
    HANDLE mapping_ = nullptr;
};

} // namespace Ardent::Threading::IPC
