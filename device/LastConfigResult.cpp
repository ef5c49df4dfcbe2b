/*
 * Looks up the driver's two status values in its service key, the second only after a non-zero
 * first.
 */
#include "device/LastConfigResult.h"

#include "platform/win32/Registry.h"

namespace {

// `size` goes in as 4 and returns the stored length, so a value of another length is refused and
// `out` stays untouched.
bool readDword(HKEY key, const char* name, uint32_t* out) {
    DWORD type = 0, size = sizeof(uint32_t);
    uint32_t value = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
        size != sizeof value)
        return false;
    *out = value;
    return true;
}

} // namespace

bool readLastConfigResult(uint32_t* value, uint32_t* usbValue) {
    *value = 0;
    *usbValue = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    bool ok = readDword(key, "LAST_CONFIG_RESULT", value);
    if (ok && *value != 0 && !readDword(key, "LAST_CONFIG_RESULT_USBD", usbValue)) *usbValue = 0;
    RegCloseKey(key);
    return ok;
}
