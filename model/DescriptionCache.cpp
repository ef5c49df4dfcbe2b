#include "model/DescriptionCache.h"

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

std::shared_ptr<Entry> entryFor(const Key& key) {
    static std::mutex lock;
    static std::map<Key, std::shared_ptr<Entry>> entries;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<Entry>& entry = entries[key];
    if (!entry) entry = std::make_shared<Entry>();
    return entry;
}

} // namespace

std::shared_ptr<const DescriptionTree> DescriptionCache::get(const char* name) {
    if (!name) return nullptr;
    // libxml2's set-up is not safe on a first concurrent call.
    static const bool libxmlReady = [] {
        xmlInitParser();
        return true;
    }();
    (void)libxmlReady;
    Ardent::IO::Resource resource("XML", name);
    if (!resource.isLoaded()) return nullptr;
    const unsigned char* data = resource.getData();
    const size_t size = resource.getSize();
    // Parsed outside the map's lock: two documents parse at once on two threads.
    std::shared_ptr<Entry> entry = entryFor({data, size});
    std::call_once(entry->parsed, [&] { entry->tree = DescriptionTree::read(data, size); });
    return entry->tree;
}
