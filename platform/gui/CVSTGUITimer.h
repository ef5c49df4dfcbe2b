// A periodic timer of the view layer on the process clock. It either notifies a target object
// with kMsgTimer or calls a function. On the virtual clock it fires while a test advances time.
// On the real clock the clock's timer thread fires it, unless a dispatcher is installed that
// moves the call onto the user-interface thread (the message thread installs one).
#pragma once

#include "platform/clock/Clock.h"
#include "platform/gui/CBaseObject.h"

#include <functional>
#include <memory>

namespace VSTGUI {

class CVSTGUITimer : public CBaseObject {
public:
    static const char* const kMsgTimer;
    using Callback = std::function<void(CVSTGUITimer*)>;
    using Dispatcher = std::function<void(std::function<void()>)>;

    // Notifies `target` (not retained) every `fireTime` ms once started.
    explicit CVSTGUITimer(CBaseObject* target, int fireTime = 100);
    CVSTGUITimer(Callback callback, int fireTime = 100, bool doStart = true);
    ~CVSTGUITimer() override;

    bool start();
    bool stop();
    bool isRunning() const { return running_; }
    // Restarts a running timer with the new period. Periods below 1 ms are refused.
    bool setFireTime(int ms);
    int getFireTime() const { return fireTime_; }

    // Installs (or, with an empty function, removes) the dispatcher of every later tick.
    static void setDispatcher(Dispatcher dispatcher);

    const char* getClassName() const override { return "CVSTGUITimer"; }
    bool isTypeOf(const char* s) const override {
        return std::strcmp(s, "CVSTGUITimer") == 0 || CBaseObject::isTypeOf(s);
    }

private:
    struct Token;
    void fire();

    CBaseObject* target_ = nullptr;
    Callback callback_;
    int fireTime_;
    bool running_ = false;
    platform::Clock::TimerId id_ = 0;
    std::shared_ptr<Token> token_;
};

} // namespace VSTGUI
