// Ctrl-C for a program that ends through its own window. While a watch lives, SIGINT no longer
// ends the process where it stands: the signal handler only wakes the watch's thread, which calls
// `onInterrupt` there (never inside the handler) to ask the program to end the way its user would,
// and again every `repeat` while the watch lives (a window that refuses to close while a task runs
// closes once the task is done). A second SIGINT ends the process at once, as SIGINT does by
// default. It is taken also where the program began with SIGINT ignored, as a shell without job
// control starts a program in the background: whoever sends it then means this program.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace Ardent {

class InterruptWatch {
public:
    // `repeat` of zero: `onInterrupt` is called once. One watch at a time in a process.
    explicit InterruptWatch(std::function<void()> onInterrupt,
                            std::chrono::milliseconds repeat = std::chrono::milliseconds(0));
    // Stops the thread and gives SIGINT back its disposition of before.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // A SIGINT came while the watch lived.
    bool interrupted() const { return interrupted_.load(); }

private:
    void watch();

    std::function<void()> onInterrupt_;
    std::chrono::milliseconds repeat_;
    std::atomic<bool> interrupted_{false};
    bool installed_ = false;
    std::thread thread_;
};

} // namespace Ardent
