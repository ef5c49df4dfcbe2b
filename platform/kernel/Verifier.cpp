#include "platform/kernel/Verifier.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace platform::kernel {

namespace {

#ifdef NDEBUG
constexpr bool kOnByDefault = false;
#else
constexpr bool kOnByDefault = true;
#endif

struct Held {
    int32_t count = 0;
    CallSite lastTaken{};
};

struct Counter {
    std::string name;
    std::map<std::pair<std::string, const void*>, Held> held;
    bool ended = false;
};

struct State {
    std::mutex lock;
    std::unordered_map<const void*, Counter> counters;
    std::vector<std::string> faults;
};

std::atomic<bool> gEnabled{kOnByDefault};

State& state() {
    static State* s = new State; // lives as long as the process: driver threads may report late
    return *s;
}

std::string describe(const CallSite& site) {
    const char* file = site.file ? site.file : "?";
    if (const char* slash = std::strrchr(file, '/')) file = slash + 1;
    char text[256];
    std::snprintf(text, sizeof text, "%s:%u (%s)", file, site.line, site.function ? site.function : "?");
    return text;
}

std::string describe(const std::pair<std::string, const void*>& key) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %p", key.first.c_str(), key.second);
    return text;
}

// Caller holds the lock.
void fault(State& s, const Counter& counter, const std::string& what, const CallSite& site) {
    std::string text = counter.name + ": " + what + " at " + describe(site);
    std::fprintf(stderr, "VERIFIER: %s\n", text.c_str());
    s.faults.push_back(std::move(text));
}

} // namespace

void verifierSetEnabled(bool enabled) {
    gEnabled.store(enabled);
}

bool verifierEnabled() {
    return gEnabled.load(std::memory_order_relaxed);
}

void verifierTrack(const void* counter, const char* name) {
    State& s = state();
    std::lock_guard guard(s.lock);
    Counter& c = s.counters[counter];
    c = Counter{};
    c.name = name ? name : "count";
}

void verifierAcquired(const void* counter, ReferenceTag tag, int32_t count, CallSite site) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counters.find(counter);
    if (it == s.counters.end()) return;
    Counter& c = it->second;
    const std::pair<std::string, const void*> key{tag.kind ? tag.kind : "reference", tag.key};
    if (count <= 0) fault(s, c, "count below zero (" + std::to_string(count) + ") taking " + describe(key), site);
    Held& h = c.held[key];
    ++h.count;
    h.lastTaken = site;
}

void verifierReleased(const void* counter, ReferenceTag tag, int32_t count, CallSite site) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counters.find(counter);
    if (it == s.counters.end()) return;
    Counter& c = it->second;
    const std::pair<std::string, const void*> key{tag.kind ? tag.kind : "reference", tag.key};
    auto held = c.held.find(key);
    if (count < 0)
        fault(s, c, "count below zero (" + std::to_string(count) + ") giving back " + describe(key), site);
    else if (held == c.held.end())
        fault(s, c, "release without acquire: " + describe(key), site);
    if (held != c.held.end() && --held->second.count == 0) c.held.erase(held);
}

void verifierEnded(const void* counter, int32_t count, bool drained, std::initializer_list<const char*> lingering,
                   CallSite site) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counters.find(counter);
    if (it == s.counters.end()) return;
    Counter& c = it->second;
    if (c.ended) fault(s, c, "ended twice", site);
    c.ended = true;
    if (drained && count != 0) {
        fault(s, c, "torn down on its drained event with " + std::to_string(count) + " references held", site);
        return;
    }
    for (const auto& [key, held] : c.held) {
        const std::string& kindHeld = key.first;
        const bool allowed = !drained && std::any_of(lingering.begin(), lingering.end(), [&](const char* kind) {
            return kindHeld == kind;
        });
        if (!allowed)
            fault(s, c,
                  "torn down with " + std::to_string(held.count) + " reference(s) held: " + describe(key) +
                      ", last taken at " + describe(held.lastTaken),
                  site);
    }
}

std::vector<std::string> verifierTakeFaults() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return std::exchange(s.faults, {});
}

} // namespace platform::kernel
