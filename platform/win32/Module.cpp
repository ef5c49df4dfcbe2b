/*
 * Answers the Windows module calls through the dynamic loader. A module's handle is the address of
 * its lowest mapped page, and lookups by handle, path or name walk a fresh list of the mapped
 * objects, so a library unloaded meanwhile is simply not found. The one state kept between calls
 * is the table of dlopen handles, under its mutex: LoadLibraryA adds one for each success and
 * FreeLibrary gives one back, so only modules loaded that way can be freed.
 */
#include "platform/win32/Module.h"

#include "platform/win32/Handles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

struct LoadedObject {
    HMODULE base;
    std::string path;
};

// Every object mapped in the process, the program first.
std::vector<LoadedObject> loadedObjects() {
    std::vector<LoadedObject> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            uintptr_t low = UINTPTR_MAX;
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD)
                    low = std::min<uintptr_t>(low, info->dlpi_phdr[i].p_vaddr);
            // An object with no loadable segment has no base and is left out; returning 0 lets the
            // walk go on.
            if (low == UINTPTR_MAX) return 0;
            const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            auto* list = static_cast<std::vector<LoadedObject>*>(data);
            std::string path = info->dlpi_name ? info->dlpi_name : "";
            // The loader gives the program an empty name, so its path is read from /proc. readlink
            // adds no terminator, hence the explicit length; if it fails the path stays empty.
            if (list->empty() && path.empty()) {
                char exe[PATH_MAX];
                ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
                path.assign(exe, n > 0 ? static_cast<size_t>(n) : 0);
            }
            // Rounded down to a page to agree with dladdr's base, which GetProcAddress compares
            // with it. With a load address of 0x10000, a lowest segment at 0x1234 and 4096-byte
            // pages, the base is 0x11000.
            list->push_back({reinterpret_cast<HMODULE>((info->dlpi_addr + low) & ~(page - 1)), path});
            return 0;
        },
        &out);
    return out;
}

// Empty when the handle matches no mapped object or the object has no known path; callers take
// both as not found.
std::string pathOf(HMODULE module) {
    auto objects = loadedObjects();
    if (!module) return objects.empty() ? "" : objects.front().path;
    for (auto& o : objects)
        if (o.base == module) return o.path;
    return "";
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// dlopen handles taken by LoadLibraryA, by module.
struct Libraries {
    std::mutex m;
    // One entry for each successful load, repeats included. A module whose last entry goes is
    // erased, so a vector found here has a back().
    std::map<HMODULE, std::vector<void*>> handles;
};

// Never destroyed, so library destructors that run at process exit can still use it.
Libraries& libraries() {
    static Libraries* l = new Libraries;
    return *l;
}

// Matches on the loader's own name for the object, which is also what loadedObjects records for
// libraries.
HMODULE moduleOfHandle(void* handle) {
    link_map* lm = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return nullptr;
    for (auto& o : loadedObjects())
        if (!o.path.empty() && lm->l_name && o.path == lm->l_name) return o.base;
    return nullptr;
}

} // namespace

HMODULE moduleOfAddress(const void* address) {
    Dl_info info{};
    if (!address || !dladdr(address, &info) || !info.dli_fbase) return nullptr;
    return info.dli_fbase;
}

} // namespace win32

using namespace win32;

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    const std::string path = pathOf(module);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs room too: a 10-character path fits in 11 bytes and returns 10, while a
    // size of 10 gets 9 characters and the terminator and returns 10 with the error set.
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleA(LPCSTR name) {
    auto objects = loadedObjects();
    if (!name) return objects.empty() ? nullptr : objects.front().base;
    std::string wanted = name;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    for (auto& o : objects) {
        if (o.path.empty()) continue;
        const std::string base = baseName(o.path);
        // A full path must match exactly; a bare file name matches in any case, so "Foo" finds
        // "/lib/foo.so".
        if (o.path == wanted || strcasecmp(base.c_str(), wanted.c_str()) == 0 ||
            strcasecmp(base.c_str(), (wanted + ".so").c_str()) == 0)
            return o.base;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) {
    if (!module) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *module = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? moduleOfAddress(nameOrAddress)
                                                               : GetModuleHandleA(nameOrAddress);
    if (!*module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string path = fileName;
    std::replace(path.begin(), path.end(), '\\', '/');
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE m = moduleOfHandle(handle);
    if (!m) {
        // Without a module there is no key to free the handle by later, so the reference is
        // dropped now.
        dlclose(handle);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto& l = libraries();
    std::lock_guard<std::mutex> lk(l.m);
    l.handles[m].push_back(handle);
    SetLastError(ERROR_SUCCESS);
    return m;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) { // ordinals are not exported here
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    const std::string path = module ? pathOf(module) : "";
    if (module && path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    const bool isProgram = !module || module == GetModuleHandleA(nullptr);
    // RTLD_NOLOAD finds the module only if it is already loaded, but still takes a reference,
    // which the dlclose below returns.
    void* handle = dlopen(isProgram ? nullptr : path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* sym = dlsym(handle, procName);
    dlclose(handle);
    // dlsym also finds what the module imports; only the module's own definitions count.
    if (!sym || (moduleOfAddress(sym) != module && !isProgram)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
    void* handle = nullptr;
    {
        auto& l = libraries();
        std::lock_guard<std::mutex> lk(l.m);
        auto it = l.handles.find(module);
        if (it == l.handles.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        handle = it->second.back();
        it->second.pop_back();
        if (it->second.empty()) l.handles.erase(it);
    }
    // Outside the lock, because the library's destructors run here and may call LoadLibraryA or
    // FreeLibrary, which take the same non-recursive mutex.
    dlclose(handle);
    return TRUE;
}
