// Collects the debug output written during one test.
#pragma once

#include "platform/win32/Debug.h"

#include <mutex>
#include <string>
#include <vector>

// Takes over the debug sink for its lifetime and puts the previous one back at the end, so nested
// captures must end in reverse order. The mutex lets other threads log meanwhile.
class DebugCapture {
public:
    DebugCapture() {
        previous_ = win32::setDebugSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~DebugCapture() { win32::setDebugSink(previous_); }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const {
        // lines() returns a copy, so the lock is not held during the search.
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    win32::DebugSink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
