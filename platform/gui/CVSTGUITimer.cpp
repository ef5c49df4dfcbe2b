#include "platform/gui/CVSTGUITimer.h"

#include <atomic>
#include <mutex>

namespace VSTGUI {
namespace {

std::mutex& dispatcherMutex() {
    static std::mutex m;
    return m;
}

CVSTGUITimer::Dispatcher& dispatcher() {
    static CVSTGUITimer::Dispatcher d;
    return d;
}

} // namespace

const char* const CVSTGUITimer::kMsgTimer = "timer fired";

// Shared with the clock's callback, so that a tick already on its way to the dispatcher finds
// out that the timer was stopped or deleted meanwhile.
struct CVSTGUITimer::Token {
    std::atomic<CVSTGUITimer*> timer;
    explicit Token(CVSTGUITimer* t) : timer(t) {}
};

CVSTGUITimer::CVSTGUITimer(CBaseObject* target, int fireTime) : target_(target), fireTime_(fireTime) {}

CVSTGUITimer::CVSTGUITimer(Callback callback, int fireTime, bool doStart)
    : callback_(std::move(callback)), fireTime_(fireTime) {
    if (doStart) start();
}

CVSTGUITimer::~CVSTGUITimer() {
    stop();
}

void CVSTGUITimer::setDispatcher(Dispatcher d) {
    std::lock_guard<std::mutex> lk(dispatcherMutex());
    dispatcher() = std::move(d);
}

bool CVSTGUITimer::start() {
    if (running_) return true;
    if (fireTime_ < 1) return false;
    token_ = std::make_shared<Token>(this);
    std::weak_ptr<Token> weak = token_;
    running_ = true;
    id_ = platform::Clock::get().addTimer(platform::Millis(fireTime_), [weak] {
        Dispatcher d;
        {
            std::lock_guard<std::mutex> lk(dispatcherMutex());
            d = dispatcher();
        }
        auto tick = [weak] {
            if (auto t = weak.lock())
                if (CVSTGUITimer* timer = t->timer.load()) timer->fire();
        };
        if (d)
            d(tick);
        else
            tick();
    });
    return true;
}

bool CVSTGUITimer::stop() {
    if (!running_) return false;
    running_ = false;
    token_->timer.store(nullptr);
    token_.reset();
    platform::Clock::get().cancelTimer(id_);
    return true;
}

bool CVSTGUITimer::setFireTime(int ms) {
    if (ms < 1) return false;
    fireTime_ = ms;
    if (running_) {
        stop();
        start();
    }
    return true;
}

void CVSTGUITimer::fire() {
    // The target may stop or release the timer from inside; nothing here touches it afterwards.
    CBaseObjectGuard guard(this);
    if (callback_)
        callback_(this);
    else if (target_)
        target_->notify(this, kMsgTimer);
}

} // namespace VSTGUI
