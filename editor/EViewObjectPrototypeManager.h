// One default description (prototype) per view type, in control type table order, named after
// its type with a 40 x 40 size at the origin. Reads and writes the description's "Prototypes"
// element; the editor writes it on export but does not read it on load.
#pragma once

#include "editor/EViewObject.h"

#include <array>

class EViewObjectPrototypeManager {
public:
    EViewObjectPrototypeManager();
    EViewObjectPrototypeManager(const EViewObjectPrototypeManager&) = delete;
    EViewObjectPrototypeManager& operator=(const EViewObjectPrototypeManager&) = delete;
    virtual ~EViewObjectPrototypeManager() = default;

    // The root's first "Prototypes" child: each element of a view type replaces that type's
    // prototype (a later element of one type wins); other elements are skipped.
    virtual void readPrototypes(xmlNodePtr root);
    // Appends one element per prototype, in table order, under "Prototypes" (made when missing).
    virtual void writePrototypes(xmlNodePtr root);
    // The view takes the prototype of the type code's attributes; codes outside 0..36 do nothing.
    virtual void applyPrototype(EViewObject& view, int typeCode);
    // The prototype of the view's type takes its attributes, moved to the origin.
    virtual void storePrototype(const EViewObject& view);

    // By table position.
    const EViewPrototype& prototypeAt(int position) const {
        return prototypes_[static_cast<size_t>(position)];
    }

private:
    std::array<EViewPrototype, 37> prototypes_;
};
