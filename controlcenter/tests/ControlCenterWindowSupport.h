// What the window tests of the device manager share, headless or on an X server: the commands the
// window calls (recorded), the start-up application with the program's window, and the timer
// procedure that runs a test's work on the thread that retrieves the message.
#pragma once

#include "controlcenter/ControlCenterWindow.h"
#include "controlcenter/Core.h"
#include "controlcenter/StartupApplication.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ccwindow {

class Commands : public Ardent::ControlCenterCommands {
public:
    bool isBusy() const override { return busy; }
    std::string versionText() const override { return "Orvix Control Center 5.1.7.00\nCopyright"; }
    std::string setNameText() const override { return "My Plinth"; }
    void switchDevice() override { add("switch device"); }
    void triggerFactoryRestore() override { add("factory restore"); }
    void triggerSetName(const char* name) override { add(std::string("set name ") + name); }
    bool chooseBinfiles() override {
        add("choose binfiles");
        return false;
    }
    void hiddenModeTimer(unsigned keys) override { add("hidden mode timer " + std::to_string(keys)); }
    double progressPercent() const override { return percent.load(); }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lk(m);
        return log;
    }
    bool has(const std::string& line) const {
        std::lock_guard<std::mutex> lk(m);
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    std::atomic<bool> busy{false};
    std::atomic<double> percent{0};

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> lk(m);
        log.push_back(std::move(line));
    }
    mutable std::mutex m;
    std::vector<std::string> log;
};

// The start-up application with the program's window.
class WindowApp : public Ardent::StartupApplication {
public:
    explicit WindowApp(Commands* commands) : commands_(commands) {}
    bool boot(bool createWindow) override {
        if (!core_) core_ = new Ardent::LogicEngine::Core;
        if (!window_) window_ = new Ardent::ControlCenterWindow(this, core_, commands_);
        return StartupApplication::boot(createWindow);
    }

private:
    Commands* commands_;
};

// Runs `work` on the thread that retrieves it: a timer message whose procedure is this.
inline void trampoline(HWND, UINT, UINT_PTR work, DWORD) {
    (*reinterpret_cast<std::function<void()>*>(work))();
}

} // namespace ccwindow
