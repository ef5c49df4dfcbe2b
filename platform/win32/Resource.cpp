#include "platform/win32/Resource.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Module.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace win32 {
namespace {

struct Table {
    const ResourceEntry* entries;
    HMODULE module;
};

struct Registry {
    std::mutex m;
    std::vector<Table> tables;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

HMODULE mainModule() {
    static HMODULE m = [] {
        // The main program is the object that holds main's caller; dlopen(null) names it.
        void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
        void* sym = self ? dlsym(self, "main") : nullptr;
        if (self) dlclose(self);
        return sym ? moduleOfAddress(sym) : nullptr;
    }();
    return m;
}

bool sameName(std::string_view a, const char* b) {
    size_t n = strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

const ResourceEntry* findIn(const ResourceEntry* e, std::string_view name) {
    for (; e->path; ++e)
        if (sameName(name, e->path)) return e;
    return nullptr;
}

}  // namespace

ResourceTableRegistration::ResourceTableRegistration(const char*, const ResourceEntry* entries)
    : entries_(entries) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    r.tables.push_back(Table{entries, moduleOfAddress(entries)});
}

ResourceTableRegistration::~ResourceTableRegistration() {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    std::erase_if(r.tables, [&](const Table& t) { return t.entries == entries_; });
}

ResourceData findResource(HMODULE module, std::string_view name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lk(r.m);
    HMODULE want = module ? module : mainModule();
    const ResourceEntry* found = nullptr;
    for (auto& t : r.tables)
        if (t.module == want && (found = findIn(t.entries, name))) break;
    if (!found && !module) {
        for (auto& t : r.tables)
            if ((found = findIn(t.entries, name))) break;
    }
    if (!found) return {};
    return {found->begin, static_cast<size_t>(found->end - found->begin)};
}

namespace {
// A found resource, handed out as HRSRC/HGLOBAL; entries live as long as their module.
struct FoundResource {
    ResourceData data;
};
}  // namespace

}  // namespace win32

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string key = std::string(type) + "/" + name;
    auto d = win32::findResource(module, key);
    if (!d) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // One record per distinct resource, kept for the life of the process like module resources:
    // never destroyed, since a thread still reading at the process's exit may look one up after
    // the statics made later than its own have gone.
    static std::mutex m;
    static auto* found = new std::vector<std::unique_ptr<win32::FoundResource>>;
    std::lock_guard<std::mutex> lk(m);
    for (auto& f : *found)
        if (f->data.data == d.data) return f.get();
    found->push_back(std::make_unique<win32::FoundResource>(win32::FoundResource{d}));
    return found->back().get();
}

HGLOBAL LoadResource(HMODULE, HRSRC res) { return res; }

LPVOID LockResource(HGLOBAL data) {
    if (!data) return nullptr;
    return const_cast<unsigned char*>(static_cast<win32::FoundResource*>(data)->data.data);
}

DWORD SizeofResource(HMODULE, HRSRC res) {
    if (!res) return 0;
    return static_cast<DWORD>(static_cast<win32::FoundResource*>(res)->data.size);
}
