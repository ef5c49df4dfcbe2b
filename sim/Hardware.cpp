/*
 * Guards the state a unit keeps across reboots with one mutex, handing out copies so that callers
 * never hold a reference into it. The flash is apart from this and has its own lock. The command
 * hook is a countdown: setCommandHook arms it and countCommand, called once per command, fires it
 * once.
 */
#include "sim/Hardware.h"

#include "sim/KeepLatest.h"

namespace sim {

BootLoaderTimings Hardware::timings() const {
    std::lock_guard<std::mutex> lk(m_);
    return timings_;
}

void Hardware::setTimings(const BootLoaderTimings& t) {
    std::lock_guard<std::mutex> lk(m_);
    timings_ = t;
}

UnitFaults Hardware::faults() const {
    std::lock_guard<std::mutex> lk(m_);
    return faults_;
}

void Hardware::setFaults(const UnitFaults& f) {
    std::lock_guard<std::mutex> lk(m_);
    faults_ = f;
}

std::array<uint8_t, kScreenSize> Hardware::screen() const {
    std::lock_guard<std::mutex> lk(m_);
    return screen_;
}

void Hardware::setScreen(const std::array<uint8_t, kScreenSize>& picture) {
    std::lock_guard<std::mutex> lk(m_);
    screen_ = picture;
}

void Hardware::setCommandHook(uint64_t n, bool unplug, std::function<void(Hardware&)> action) {
    std::lock_guard<std::mutex> lk(m_);
    commandsLeft_ = n;
    hookUnplugs_ = unplug;
    hookAction_ = std::move(action);
}

bool Hardware::countCommand() {
    std::function<void(Hardware&)> action;
    bool unplug = false;
    {
        std::lock_guard<std::mutex> lk(m_);
        // Zero is tested first, so an unarmed counter never wraps below zero. Armed with 3, two
        // calls return false and the third goes on to fire.
        if (commandsLeft_ == 0 || --commandsLeft_ != 0) return false;
        action = std::move(hookAction_);
        unplug = hookUnplugs_;
        // A moved-from function has no defined content, so it is emptied explicitly. The unplug
        // flag was copied too, so a hook the action sets anew cannot alter this call's result.
        hookAction_ = nullptr;
    }
    // Outside the lock: the action may order faults.
    if (action) action(*this);
    return unplug;
}

void Hardware::log(LoggedRequest request) {
    std::lock_guard<std::mutex> lk(m_);
    log_.push_back(std::move(request));
    keepLatest(log_, kRequestLogLimit);
}

std::vector<LoggedRequest> Hardware::requestLog() const {
    std::lock_guard<std::mutex> lk(m_);
    return log_;
}

std::vector<uint8_t> Hardware::lastRequestBytes() const {
    std::lock_guard<std::mutex> lk(m_);
    // A last request that carried no bytes gives the same empty result as an empty log.
    return log_.empty() ? std::vector<uint8_t>() : log_.back().bytes;
}

void Hardware::clearRequestLog() {
    std::lock_guard<std::mutex> lk(m_);
    log_.clear();
}

} // namespace sim
