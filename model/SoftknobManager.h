// The mapping from a softknob destination value to the parameter that the knob then controls.
#pragma once

#include <map>
#include <string>

class CParameter;

struct SoftknobMapping {
    int index = 0;
    std::string name;                // full parameter name as described
    CParameter* parameter = nullptr; // null when no parameter bears the name
};

class CSoftknobManager {
public:
    CSoftknobManager() = default;
    virtual ~CSoftknobManager() = default;
    CSoftknobManager(const CSoftknobManager&) = delete;
    CSoftknobManager& operator=(const CSoftknobManager&) = delete;

    void addMapping(const SoftknobMapping& entry);
    // The entry added first under the index; null when there is none.
    const SoftknobMapping* findMapping(int index) const;
    const std::multimap<int, SoftknobMapping>& getMappings() const { return mappings; }

private:
    std::multimap<int, SoftknobMapping> mappings;
};
