#include "model/SoftknobManager.h"

#include "model/SoftknobHandler.h"

CSoftknobManager::CSoftknobManager() {
    for (int n = 1; n <= kHandlers; ++n) {
        auto* handler = new CSoftknobHandler(this);
        handler->init("Softknob " + std::to_string(n), 0, 127, 0, true, -1);
        handlers.push_back(handler);
    }
}

CSoftknobManager::~CSoftknobManager() {
    if (!handedOver)
        for (CSoftknobHandler* handler : handlers)
            delete handler;
}

void CSoftknobManager::addMapping(const SoftknobMapping& entry) {
    // A multimap inserts equal keys after the existing ones, so a lookup finds the first added.
    mappings.emplace(entry.index, entry);
}

const SoftknobMapping* CSoftknobManager::findMapping(int index) const {
    auto it = mappings.lower_bound(index);
    return it == mappings.end() || it->first != index ? nullptr : &it->second;
}
