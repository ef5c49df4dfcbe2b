#include "model/SoftknobManager.h"

void CSoftknobManager::addMapping(const SoftknobMapping& entry) {
    // A multimap inserts equal keys after the existing ones, so a lookup finds the first added.
    mappings.emplace(entry.index, entry);
}

const SoftknobMapping* CSoftknobManager::findMapping(int index) const {
    auto it = mappings.lower_bound(index);
    return it == mappings.end() || it->first != index ? nullptr : &it->second;
}
