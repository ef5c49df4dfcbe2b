/*
 * Delivers change notifications to registered sinks and limits how far one change may cascade. The
 * notify methods all run through forEach, which tolerates sinks being added or removed by the
 * calls it makes. CascadeLevel counts, per thread, how deep the current cascade is and how many
 * levels it has entered in total.
 */
#include "controlcenter/Notification.h"

#include <algorithm>

namespace Ardent::LogicEngine {

namespace {

thread_local int gDepth = 0;
thread_local int gSteps = 0; // levels entered since the outermost one began

} // namespace

// The step count restarts only with an outermost level. It stops rising at 1025, one past the
// limit: the 1024th level may still notify, the next may not.
CascadeLevel::CascadeLevel() {
    if (gDepth == 0) gSteps = 0;
    ++gDepth;
    if (gSteps <= kMaxSteps) ++gSteps;
    mayNotify_ = gDepth <= kMaxCascade && gSteps <= kMaxSteps;
}

bool CascadeLevel::exhausted() {
    return gSteps > kMaxSteps;
}

// Only the depth is given back; steps stay spent until the next cascade begins.
CascadeLevel::~CascadeLevel() {
    --gDepth;
}

namespace Notification {

void Source::addSink(Sink* sink, uintptr_t word1, uintptr_t word2) {
    if (sink) entries_.push_back({sink, word1, word2});
}

void Source::removeSink(Sink* sink) {
    for (Entry& e : entries_)
        if (e.sink == sink) {
            // Blanked, not erased, because a running forEach walks these entries by index and
            // erasing would make it skip a sink.
            e.sink = nullptr;
            holes_ = true;
        }
    if (notifying_ == 0) closeHoles();
}

void Source::closeHoles() {
    if (!holes_) return;
    holes_ = false;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.sink; }),
                   entries_.end());
}

size_t Source::countSinks() const {
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.sink != nullptr; }));
}

template <class F> void Source::forEach(F&& call) {
    ++notifying_;
    // Entries appended by a call lie beyond n and wait for the next notification.
    const size_t n = entries_.size();
    for (size_t i = 0; i < n && i < entries_.size(); ++i) {
        // A copy, because a call that adds a sink may reallocate the vector and leave a reference
        // dangling.
        const Entry e = entries_[i];
        if (e.sink) call(*e.sink, e.word1, e.word2);
    }
    // Nested notifications leave the holes alone; the outermost one removes them.
    if (--notifying_ == 0) closeHoles();
}

void Source::notifyInstanceChanged(Instance* instance, int tag) {
    forEach([&](Sink& s, uintptr_t a, uintptr_t b) { s.instanceChanged(instance, tag, a, b); });
}

void Source::notifyParameterChanged(Parameter* parameter, int index, int tag) {
    forEach([&](Sink& s, uintptr_t a, uintptr_t b) { s.parameterChanged(parameter, index, tag, a, b); });
}

void Source::notifyInstanceEnabledChanged(Instance* instance, int tag) {
    forEach([&](Sink& s, uintptr_t a, uintptr_t b) { s.instanceEnabledChanged(instance, tag, a, b); });
}

void Source::notifyParameterEnabledChanged(Parameter* parameter, int index, int tag) {
    forEach(
        [&](Sink& s, uintptr_t a, uintptr_t b) { s.parameterEnabledChanged(parameter, index, tag, a, b); });
}

void Source::notifyExpressionChanged(Expression* expression, int index, int tag) {
    forEach([&](Sink& s, uintptr_t a, uintptr_t b) { s.expressionChanged(expression, index, tag, a, b); });
}

void Source::notifyResultChanged(Result* result, int tag) {
    forEach([&](Sink& s, uintptr_t a, uintptr_t b) { s.resultChanged(result, tag, a, b); });
}

} // namespace Notification
} // namespace Ardent::LogicEngine
