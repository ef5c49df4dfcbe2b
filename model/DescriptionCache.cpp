#include "model/DescriptionCache.h"

#include "base/OnceThread.h"
#include "base/Resource.h"

#include <libxml/parser.h>

#include <map>
#include <mutex>
#include <utility>

namespace {

struct Entry {
    std::once_flag parsed;
    std::shared_ptr<const DescriptionTree> tree;
};

// Keyed by the resource's bytes, which are the module's own and stay put: one name is one document.
using Key = std::pair<const unsigned char*, size_t>;

struct Entries {
    std::mutex lock;
    std::map<Key, std::shared_ptr<Entry>> map;
};

Entries& entries() {
    static Entries all;
    return all;
}

std::shared_ptr<Entry> entryFor(const Key& key) {
    Entries& all = entries();
    std::lock_guard<std::mutex> guard(all.lock);
    std::shared_ptr<Entry>& entry = all.map[key];
    if (!entry) entry = std::make_shared<Entry>();
    return entry;
}

void initParser() {
    // libxml2's set-up is not safe on a first concurrent call.
    static const bool libxmlReady = [] {
        xmlInitParser();
        return true;
    }();
    (void)libxmlReady;
}

// The read-ahead thread. Made after the entries it fills, so the end of the process joins it
// before they go.
Ardent::Threading::OnceThread& readAheadThread() {
    entries();
    static Ardent::Threading::OnceThread thread;
    return thread;
}

} // namespace

std::shared_ptr<const DescriptionTree> DescriptionCache::get(const char* name) {
    if (!name) return nullptr;
    initParser();
    Ardent::IO::Resource resource("XML", name);
    if (!resource.isLoaded()) return nullptr;
    const unsigned char* data = resource.getData();
    const size_t size = resource.getSize();
    // Parsed outside the map's lock: two documents parse at once on two threads.
    std::shared_ptr<Entry> entry = entryFor({data, size});
    std::call_once(entry->parsed, [&] { entry->tree = DescriptionTree::read(data, size); });
    return entry->tree;
}

void DescriptionCache::readAhead(const char* first, const char* second, const char* third) {
    initParser();
    readAheadThread().startOnce(
        [first, second, third] {
            for (const char* name : {first, second, third})
                get(name);
        },
        // Each document is parsed by its first reader instead.
        [] {});
}

void DescriptionCache::finishReadAhead() {
    readAheadThread().join();
}
