#include "base/Resource.h"

#include "platform/win32/Resource.h"

#include <dlfcn.h>
#include <string>
#include <strings.h>

namespace Ardent::IO {
namespace {

// The module (program or shared library) this code was linked into: a plug-in reads its own
// resources, not those of another library that happens to carry the same names.
HMODULE ownModule() {
    static HMODULE m = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&ownModule), &info) && info.dli_fbase) return info.dli_fbase;
        return static_cast<void*>(nullptr);
    }();
    return m;
}

} // namespace

Resource::~Resource() {
    // Module resources need no freeing.
    loaded_ = false;
    data_ = nullptr;
    size_ = 0;
    handle_ = nullptr;
}

bool Resource::open(std::string_view type, std::string_view name) {
    if (loaded_) return true;
    std::string typeName(type);
    if (strcasecmp(typeName.c_str(), "bitmap") == 0) typeName = kBitmapResourceType;
    std::string resourceName(name);
    HMODULE module = ownModule();
    HRSRC found = FindResourceA(module, resourceName.c_str(), typeName.c_str());
    if (!found) return false;
    DWORD size = SizeofResource(module, found);
    HGLOBAL global = LoadResource(module, found);
    const void* data = global ? LockResource(global) : nullptr;
    if (size == 0 || !data) return false;
    handle_ = found;
    data_ = static_cast<const unsigned char*>(data);
    size_ = size;
    loaded_ = true;
    return true;
}

bool Resource::open(std::string_view path) {
    size_t slash = path.find('/');
    if (slash == std::string_view::npos) return open(std::string_view(), path);
    return open(path.substr(0, slash), path.substr(slash + 1));
}

} // namespace Ardent::IO
