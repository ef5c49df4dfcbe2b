// The softknobs: three parameters "Softknobs/Softknob 1" to "Softknob 3" that stand for whatever the
// synthesizer's three assignable knobs of a part control. A knob's destination is chosen by a
// selector parameter ("Soft Knobs/Destination N"); the manager maps a selector value to the target
// parameter, from the description's softknob mapping.
#pragma once

#include <map>
#include <string>
#include <vector>

class CParameter;
class CSoftknobHandler;

struct SoftknobMapping {
    int index = 0;
    std::string name;                // full parameter name as described
    CParameter* parameter = nullptr; // null when no parameter bears the name
};

class CSoftknobManager {
public:
    static constexpr int kHandlers = 3;

    // Builds the three handlers "Softknob 1" to "Softknob 3".
    CSoftknobManager();
    // Frees the handlers unless they were handed over to the model's parameter table.
    virtual ~CSoftknobManager();
    CSoftknobManager(const CSoftknobManager&) = delete;
    CSoftknobManager& operator=(const CSoftknobManager&) = delete;

    void addMapping(const SoftknobMapping& entry);
    // The entry added first under the index; null when there is none.
    const SoftknobMapping* findMapping(int index) const;
    const std::multimap<int, SoftknobMapping>& getMappings() const { return mappings; }

    // Handlers 1 to 3, in order.
    const std::vector<CSoftknobHandler*>& getHandlers() const { return handlers; }
    // The handlers are registered in the model's parameter table, which deletes them from now on.
    void handOverHandlers() { handedOver = true; }
    bool handlersHandedOver() const { return handedOver; }

private:
    std::multimap<int, SoftknobMapping> mappings;
    std::vector<CSoftknobHandler*> handlers;
    bool handedOver = false;
};
