/*
 * Keeps one default description per view type and copies attributes between these defaults, single
 * views and XML. The array index is the position in the control type table, not the type code, so
 * a view or code is converted through controlTypePosition first. The constructor fills all slots,
 * and reading or storing later overwrites single ones.
 */
#include "editor/EViewObjectPrototypeManager.h"

#include "base/XmlHelpers.h"
#include "editor/EditorTables.h"

EViewObjectPrototypeManager::EViewObjectPrototypeManager() {
    const CTextValueTable& table = controlTypeTable();
    for (int i = 0; i < static_cast<int>(prototypes_.size()); ++i) {
        EViewPrototype& p = prototypes_[static_cast<size_t>(i)];
        // "Type" goes first because setting it redeclares the attributes with their defaults,
        // which would undo a name or size set earlier.
        p.updateString("Type", table.textAt(i));
        p.updateString("Name", table.textAt(i));
        p.updateRect("Size", EFloatRect{0, 0, 40, 40});
    }
}

void EViewObjectPrototypeManager::readPrototypes(xmlNodePtr root) {
    xmlNodePtr list = Ardent::findXmlChild(root, "Prototypes");
    if (!list) return;
    EViewPrototype scratch;
    for (xmlNodePtr e = list->children; e; e = e->next) {
        if (e->type != XML_ELEMENT_NODE || !scratch.readXML(e)) continue;
        const int position = controlTypePosition(scratch.getTypeCode());
        if (position >= 0) prototypes_[static_cast<size_t>(position)].copyFromPrototype(scratch);
    }
}

void EViewObjectPrototypeManager::writePrototypes(xmlNodePtr root) {
    xmlNodePtr list = Ardent::findOrAddXmlChild(root, "Prototypes");
    if (!list) return;
    for (EViewPrototype& p : prototypes_)
        p.createXMLNode(list);
}

void EViewObjectPrototypeManager::applyPrototype(EViewObject& view, int typeCode) {
    const int position = controlTypePosition(typeCode);
    if (position < 0) return;
    const EViewPrototype& p = prototypes_[static_cast<size_t>(position)];
    if (&p != &view) view.copyFromPrototype(p);
}

void EViewObjectPrototypeManager::storePrototype(const EViewObject& view) {
    const int position = controlTypePosition(view.getTypeCode());
    if (position < 0) return;
    EViewPrototype& p = prototypes_[static_cast<size_t>(position)];
    if (&p == &view) return;
    p.copyFromPrototype(view);
    // Keeps the extent and drops the place: a view at 100, 50, 140, 70 is stored as 0, 0, 40, 20.
    EFloatRect r = p.getRect("Size");
    p.updateRect("Size", EFloatRect{0, 0, r.right - r.left, r.bottom - r.top});
}
