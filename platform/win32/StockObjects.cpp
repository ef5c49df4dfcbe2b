/*
 * Hands out addresses as tokens, to be compared and passed on but never freed.
 */
#include "platform/win32/StockObjects.h"

#include "platform/win32/Resource.h"

#include <string>

namespace {

// Distinct, never dereferenced.
char gStock[6];
char gArrow;

} // namespace

HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index > NULL_BRUSH) return nullptr;
    return &gStock[index];
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // Compares the pointer itself: IDC_ARROW is a number cast to a pointer, not readable text.
    if (instance || name != IDC_ARROW) return nullptr;
    return &gArrow;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!name) return nullptr;
    // Number 101 and the string "101" both look up "ICON/101".
    const std::string resourceName =
        IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<uintptr_t>(name)) : std::string(name);
    auto found = win32::findResource(instance, "ICON/" + resourceName);
    return found ? const_cast<unsigned char*>(found.data) : nullptr;
}
