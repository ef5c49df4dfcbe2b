// Texts crossing the dispatcher. The plug-in writes into a local buffer, and only the size the
// host's buffer has by the ABI reaches the host; the host's own texts are copied and terminated
// before a virtual sees them, so neither side can run past the other's buffer.
#pragma once

#include "platform/vst/AudioEffect.h"

#include <cstring>

namespace vsthost {

// Parameter label, display and name: the ABI says 8, hosts give 64 or more, and the plug-in's
// names (part, set and parameter) need them.
inline constexpr size_t kParamTextSize = 64;
// Room a plug-in may write into (the shell hands 128-byte buffers to the same operations).
inline constexpr size_t kLocalTextSize = 512;

// Runs fill on a zeroed local buffer, then copies at most hostSize - 1 characters and a
// terminator into ptr. A null ptr answers 0 without calling fill.
template <class Fill> VstIntPtr intoHostText(void* ptr, size_t hostSize, Fill fill) {
    if (!ptr) return 0;
    char local[kLocalTextSize] = {};
    VstIntPtr result = fill(local);
    local[kLocalTextSize - 1] = 0;
    vst_strncpy(static_cast<char*>(ptr), local, hostSize);
    return result;
}

// A text the host passes in, copied and cut to kLocalTextSize - 1 characters; false for null.
class InputText {
public:
    explicit InputText(const void* ptr) : valid_(ptr != nullptr) {
        if (valid_) vst_strncpy(text_, static_cast<const char*>(ptr), sizeof text_);
    }
    explicit operator bool() const { return valid_; }
    char* get() { return text_; }

private:
    bool valid_;
    char text_[kLocalTextSize] = {};
};

} // namespace vsthost
