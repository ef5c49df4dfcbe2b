// Collects the driver's trace lines during one test.
#pragma once

#include "driver/core/Trace.h"

#include <mutex>
#include <string>
#include <vector>

// Captures may nest if they end in reverse order, since each one puts back the sink it found.
class TraceCapture {
public:
    TraceCapture() {
        mPrevious = setDriverTraceSink([this](const std::string& line) {
            // Driver threads may trace while the test searches, so the lines are locked on both
            // sides.
            std::lock_guard<std::mutex> lock(mMutex);
            mLines.push_back(line);
        });
    }
    ~TraceCapture() { setDriverTraceSink(mPrevious); }

    bool contains(const std::string& text) const {
        std::lock_guard<std::mutex> lock(mMutex);
        for (const auto& line : mLines) {
            // Matches part of a line, so a test can leave out variable text.
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mLines.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mLines;
    DriverTraceSink mPrevious;
};
