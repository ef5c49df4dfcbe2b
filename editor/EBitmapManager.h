// The editor's images by name, each loaded once, and the bitmap fonts made on them. Names are
// resource names ("BG_Bottom.png"), kept in byte-wise order. A name that loads nothing is not
// remembered, so a later request tries again. Reads and writes the "Bitmaps" element of the
// editor description: one child per bitmap with "Name", "Tile" and a "TileInsetRect" child.
#pragma once

#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

class EBitmap;
class EBitmapFont;

class EBitmapManager {
public:
    EBitmapManager() = default;
    EBitmapManager(const EBitmapManager&) = delete;
    EBitmapManager& operator=(const EBitmapManager&) = delete;
    virtual ~EBitmapManager();

    // Null for an empty name or one that cannot be loaded. The manager keeps the bitmap; a
    // holder that keeps it longer retains it.
    virtual EBitmap* getBitmap(const std::string& name);
    // A font on the bitmap of that name; null when there is no such bitmap.
    virtual EBitmapFont* getBitmapFont(const std::string& name);
    // Loads every bitmap the root's "Bitmaps" element lists and sets its tiling.
    virtual void readBitmaps(xmlNodePtr root);
    // Every bitmap the root's "Bitmaps" element lists that loads, made without any manager: safe
    // on a thread of its own while the managers are used elsewhere. The caller owns them.
    static std::vector<EBitmap*> loadListedBitmaps(xmlNodePtr root);
    // Takes bitmaps loaded ahead: a name not held yet keeps its bitmap, a held one gives the
    // newcomer up, so what getBitmap handed out stays valid.
    void adoptBitmaps(const std::vector<EBitmap*>& loaded);
    // Every bitmap held, in name order, as "bmp00128", "bmp00129", ... under "Bitmaps".
    virtual void writeBitmaps(xmlNodePtr root);
    // Gives up every bitmap and font; holders that retained one keep it.
    virtual void releaseAll();

    const std::map<std::string, EBitmap*>& bitmaps() const { return bitmaps_; }
    const std::map<std::string, EBitmapFont*>& fonts() const { return fonts_; }

private:
    std::map<std::string, EBitmap*> bitmaps_;
    std::map<std::string, EBitmapFont*> fonts_;
};
