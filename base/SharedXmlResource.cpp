#include "base/SharedXmlResource.h"

#include "base/Resource.h"

#include <map>
#include <mutex>
#include <utility>

namespace Ardent::IO {
namespace {

using Key = std::pair<std::string, XmlResourceReader>;

// Never destroyed: an instance may still read its document while the process ends.
struct Cache {
    std::mutex lock;
    std::map<Key, SharedXmlDocument> documents;
};

Cache& cache() {
    static auto* documents = new Cache;
    return *documents;
}

} // namespace

SharedXmlDocument sharedXmlResource(const std::string& name, XmlResourceReader read) {
    if (name.empty() || !read) return nullptr;
    Cache& documents = cache();
    std::lock_guard<std::mutex> hold(documents.lock);
    Key key(name, read);
    auto found = documents.documents.find(key);
    if (found != documents.documents.end()) return found->second;
    Resource resource("XML", name);
    SharedXmlDocument document;
    if (xmlDocPtr parsed = resource.isLoaded() ? read(resource.getData(), resource.getSize()) : nullptr)
        document = SharedXmlDocument(parsed, [](const xmlDoc* d) { xmlFreeDoc(const_cast<xmlDoc*>(d)); });
    // A missing or refused resource stays so: resources do not change while the process runs.
    documents.documents.emplace(std::move(key), document);
    return document;
}

} // namespace Ardent::IO
