// An embedded resource of the module that holds this code, named by type word and name. The type
// word "bitmap" (any case) stands for the system's bitmap type; any other word is the type name.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <string_view>

namespace Ardent::IO {

class Resource {
public:
    Resource() = default;
    Resource(std::string_view type, std::string_view name) { open(type, name); }
    // "TYPE/NAME": the text before the first "/" is the type word; without "/" it is all name.
    explicit Resource(std::string_view path) { open(path); }
    virtual ~Resource();
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    // Nothing happens when the object is loaded already. A missing or empty resource leaves it empty.
    bool open(std::string_view type, std::string_view name);
    bool open(std::string_view path);

    virtual const unsigned char* getData() const { return data_; }
    virtual HRSRC getResourceHandle() const { return handle_; }
    virtual size_t getSize() const { return size_; }
    bool isLoaded() const { return loaded_; }

private:
    bool loaded_ = false;
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
    HRSRC handle_ = nullptr;
};

// The type name under which the system's bitmap resources are stored.
inline constexpr const char* kBitmapResourceType = "BITMAP";

} // namespace Ardent::IO
