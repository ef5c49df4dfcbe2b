/*
 * Holds one reference to each named bitmap and font and moves the bitmap settings to and from XML.
 * Bitmaps arrive on request by name or as a list loaded beforehand and then adopted; both ways end
 * in the same map, so a name has one bitmap. Fonts are built on those bitmaps and kept under the
 * same name.
 */
#include "editor/EBitmapManager.h"

#include "base/XmlHelpers.h"
#include "editor/EBitmap.h"
#include "editor/EBitmapFont.h"

#include <cstdio>
#include <cstring>

namespace {

const xmlChar* xml(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

} // namespace

EBitmapManager::~EBitmapManager() {
    releaseAll();
}

// The reference that comes with creation becomes the map's own, so nothing is retained here, and a
// bitmap that fails to load is released at once.
EBitmap* EBitmapManager::getBitmap(const std::string& name) {
    if (name.empty()) return nullptr;
    if (auto it = bitmaps_.find(name); it != bitmaps_.end()) return it->second;
    auto* bitmap = new EBitmap(name);
    if (!bitmap->isLoaded()) {
        bitmap->forget();
        return nullptr;
    }
    bitmaps_[name] = bitmap;
    return bitmap;
}

EBitmapFont* EBitmapManager::getBitmapFont(const std::string& name) {
    if (auto it = fonts_.find(name); it != fonts_.end()) return it->second;
    EBitmap* bitmap = getBitmap(name);
    if (!bitmap) return nullptr;
    auto* font = new EBitmapFont(bitmap);
    fonts_[name] = font;
    return font;
}

void EBitmapManager::readBitmaps(xmlNodePtr root) {
    xmlNodePtr list = Ardent::findXmlChild(root, "Bitmaps");
    if (!list) return;
    for (xmlNodePtr e = list->children; e; e = e->next) {
        if (e->type != XML_ELEMENT_NODE) continue;
        std::string name;
        // xmlGetProp returns a copy that the caller must free, hence the move into a string first.
        if (xmlChar* n = xmlGetProp(e, xml("Name"))) {
            name = reinterpret_cast<const char*>(n);
            xmlFree(n);
        }
        EBitmap* bitmap = getBitmap(name);
        if (!bitmap) continue;
        // Starting from the present mode means that an element without "Tile" leaves the bitmap's
        // tiling unchanged.
        int mode = bitmap->getTileMode();
        if (xmlChar* tile = xmlGetProp(e, xml("Tile"))) {
            bool on = false;
            Ardent::parseXmlBool(on, tile);
            mode = on ? 1 : 0;
        }
        bitmap->setTileMode(mode);
        EFloatRect inset = bitmap->getInsetRect();
        Ardent::readXmlTileInsetRect(e, inset);
        bitmap->setInsetRect(inset);
    }
}

// Tiling and insets are not read here. Once the result is adopted, readBitmaps finds the bitmaps
// by name and sets them without loading again. A name listed twice is loaded twice, and
// adoptBitmaps drops the second.
std::vector<EBitmap*> EBitmapManager::loadListedBitmaps(xmlNodePtr root) {
    std::vector<EBitmap*> loaded;
    xmlNodePtr list = Ardent::findXmlChild(root, "Bitmaps");
    if (!list) return loaded;
    for (xmlNodePtr e = list->children; e; e = e->next) {
        if (e->type != XML_ELEMENT_NODE) continue;
        xmlChar* n = xmlGetProp(e, xml("Name"));
        if (!n) continue;
        std::string name = reinterpret_cast<const char*>(n);
        xmlFree(n);
        if (name.empty()) continue;
        auto* bitmap = new EBitmap(name);
        if (bitmap->isLoaded())
            loaded.push_back(bitmap);
        else
            bitmap->forget();
    }
    return loaded;
}

// The caller's references pass to the manager, so the caller must not release the bitmaps
// afterwards.
void EBitmapManager::adoptBitmaps(const std::vector<EBitmap*>& loaded) {
    for (EBitmap* bitmap : loaded) {
        if (!bitmap) continue;
        auto [it, added] = bitmaps_.emplace(bitmap->getName(), bitmap);
        if (!added) bitmap->forget();
    }
}

void EBitmapManager::writeBitmaps(xmlNodePtr root) {
    xmlNodePtr list = Ardent::findOrAddXmlChild(root, "Bitmaps");
    if (!list) return;
    // Element names follow the position in the map, so the third bitmap is "bmp00130" and an added
    // name can shift those after it. Reading goes by the "Name" attribute instead.
    int counter = 128;
    for (const auto& [name, bitmap] : bitmaps_) {
        char elementName[32];
        std::snprintf(elementName, sizeof elementName, "bmp%05d", counter++);
        xmlNodePtr e = Ardent::findOrAddXmlChild(list, elementName);
        if (!bitmap->getName().empty()) xmlSetProp(e, xml("Name"), xml(bitmap->getName().c_str()));
        xmlSetProp(e, xml("Tile"), xml(bitmap->getTileMode() ? "true" : "false"));
        Ardent::writeXmlTileInsetRect(e, bitmap->getInsetRect());
    }
}

// Each font holds its own reference to its bitmap, so a font retained elsewhere still has its
// glyphs after both maps are emptied.
void EBitmapManager::releaseAll() {
    for (auto& [name, font] : fonts_)
        font->forget();
    fonts_.clear();
    for (auto& [name, bitmap] : bitmaps_)
        bitmap->forget();
    bitmaps_.clear();
}
