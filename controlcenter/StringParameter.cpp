/*
 * Keeps one bounded text in a buffer that the parameter's own list points into: setString lays out
 * buffer and list, and setText then rewrites the same bytes in place.
 */
#include "controlcenter/StringParameter.h"

#include "base/Strings.h"

#include <cstring>

namespace Ardent::LogicEngine {

void StringParameter::copyText(const char* text) {
    const size_t n = boundedStrLen(text, static_cast<size_t>(maximumLength_));
    if (n) std::memcpy(buffer_.data(), text, n);
    buffer_[n] = 0;
}

void StringParameter::setString(const char* text, int maximumLength) {
    if (maximumLength < 0 || maximumLength > kMaxLength) maximumLength = 0;
    maximumLength_ = maximumLength;
    // This may move the buffer, so the list entry is made anew below.
    buffer_.assign(static_cast<size_t>(maximumLength) + 1, '\0');
    copyText(text);
    ownList_.setSizes(0, 0);
    ownList_.addEntry(buffer_.data(), 0, 0);
    setup(0, 0, 0, 0, &ownList_, 1);
}

void StringParameter::setText(int index, const char* text, int tag) {
    copyText(text);
    CascadeLevel level;
    // The text is already stored when the level refuses; only the notifications are skipped.
    if (!level.mayNotify()) return;
    Instance* first = getInstance(0);
    if (!first) return;
    notifyParameterChanged(this, 0, tag);
    first->notifyInstanceChanged(first, tag);
}

} // namespace Ardent::LogicEngine
