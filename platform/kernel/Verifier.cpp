#include "platform/kernel/Verifier.h"

#include "platform/kernel/KernelInternal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace platform::kernel {

namespace {

#ifdef NDEBUG
constexpr bool kOnByDefault = false;
#else
constexpr bool kOnByDefault = true;
#endif

// One kind and key held, with how many references. A kind points into State::kinds.
struct Held {
    const std::string* kind = nullptr;
    const void* key = nullptr;
    int32_t count = 0;
    CallSite lastTaken{};
};

// A device holds few distinct references at once (its files, its transfers on the way), and each
// request takes and gives one back: a short vector searched from the back, where the latest taken
// are, costs no allocation per reference.
struct Counter {
    std::string name;
    std::vector<Held> held;
    bool ended = false;

    Held* find(const std::string* kind, const void* key) {
        for (auto it = held.rbegin(); it != held.rend(); ++it)
            if (it->kind == kind && it->key == key) return &*it;
        return nullptr;
    }
    void erase(Held* h) {
        *h = held.back();
        held.pop_back();
    }
};

struct State {
    State() { inheritingPriority(lock); }
    std::mutex lock;
    std::unordered_map<const void*, Counter> counters;
    std::set<std::string, std::less<>> kinds; // each kind's text once, so a kind compares by address
    std::vector<std::string> faults;
    // Kinds are mostly literals: found again by their address, checked by their text.
    std::unordered_map<const char*, const std::string*> byAddress;

    const std::string* kind(const char* text) {
        if (!text) text = "reference";
        if (auto hit = byAddress.find(text); hit != byAddress.end() && *hit->second == text)
            return hit->second;
        const std::string_view view = text;
        auto it = kinds.find(view);
        if (it == kinds.end()) it = kinds.emplace(view).first;
        if (byAddress.size() < 1024) byAddress[text] = &*it;
        return &*it;
    }
};

std::atomic<bool> gEnabled{kOnByDefault};
std::atomic<ReleaseHook> gReleaseHook{nullptr};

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

std::string describe(const std::string& kind, const void* key) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %p", kind.c_str(), key);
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

void verifierSetReleaseHook(ReleaseHook hook) {
    gReleaseHook.store(hook);
}

int32_t verifierAcquire(void* counter, ReferenceTag tag, CountChange change, CallSite site) {
    if (!verifierEnabled()) return change(counter);
    State& s = state();
    auto guard = detail::holdBriefly(s.lock);
    const int32_t count = change(counter);
    auto it = s.counters.find(counter);
    if (it == s.counters.end()) return count;
    Counter& c = it->second;
    const std::string* kind = s.kind(tag.kind);
    if (count <= 0)
        fault(s, c, "count below zero (" + std::to_string(count) + ") taking " + describe(*kind, tag.key),
              site);
    Held* h = c.find(kind, tag.key);
    if (!h) h = &c.held.emplace_back(Held{kind, tag.key});
    ++h->count;
    h->lastTaken = site;
    return count;
}

int32_t verifierRelease(void* counter, ReferenceTag tag, CountChange change, CallSite site) {
    if (const ReleaseHook hook = gReleaseHook.load()) hook(counter, tag);
    if (!verifierEnabled()) return change(counter);
    State& s = state();
    auto guard = detail::holdBriefly(s.lock);
    const int32_t count = change(counter);
    auto it = s.counters.find(counter);
    if (it == s.counters.end()) return count;
    Counter& c = it->second;
    const std::string* kind = s.kind(tag.kind);
    Held* held = c.find(kind, tag.key);
    if (count < 0)
        fault(s, c,
              "count below zero (" + std::to_string(count) + ") giving back " + describe(*kind, tag.key),
              site);
    else if (!held)
        fault(s, c, "release without acquire: " + describe(*kind, tag.key), site);
    if (held && --held->count == 0) c.erase(held);
    // The last reference of an ended object: its record goes (devices come and go all day).
    if (c.ended && c.held.empty()) s.counters.erase(it);
    return count;
}

void verifierEnded(const void* counter, int32_t count, bool drained,
                   std::initializer_list<const char*> lingering, CallSite site) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto it = s.counters.find(counter);
    if (it == s.counters.end()) return;
    Counter& c = it->second;
    if (c.ended) fault(s, c, "ended twice", site);
    c.ended = true;
    if (drained && count != 0) {
        fault(s, c, "torn down on its drained event with " + std::to_string(count) + " references held",
              site);
        return;
    }
    if (c.held.empty()) {
        s.counters.erase(it);
        return;
    }
    // Reported in the order of kind and key, whatever order they were taken in.
    std::sort(c.held.begin(), c.held.end(), [](const Held& a, const Held& b) {
        return *a.kind != *b.kind ? *a.kind < *b.kind : std::less<const void*>()(a.key, b.key);
    });
    for (const Held& held : c.held) {
        const bool allowed = !drained && std::any_of(lingering.begin(), lingering.end(),
                                                     [&](const char* kind) { return *held.kind == kind; });
        if (!allowed)
            fault(s, c,
                  "torn down with " + std::to_string(held.count) + " reference(s) held: " +
                      describe(*held.kind, held.key) + ", last taken at " + describe(held.lastTaken),
                  site);
    }
}

size_t verifierTrackedCount() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.counters.size();
}

std::vector<std::string> verifierTakeFaults() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return std::exchange(s.faults, {});
}

} // namespace platform::kernel
