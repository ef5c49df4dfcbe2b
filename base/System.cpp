/*
 * Holds the recorded module handle and the trace capture as process-wide state, and hands ids and
 * sleeping to the platform layer. traceMessage formats its line before it takes the mutex, then
 * appends to the vector that a live TraceCapture has installed. Its second look at that vector,
 * under the mutex, drops a line whose capture ended while it was being formatted.
 */
#include "base/System.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <random>

namespace Ardent {
namespace {

std::atomic<HINSTANCE> gModule{nullptr};

// Guards gLines; gActive lets the common case (nobody captures) skip formatting and locking.
std::mutex gTraceMutex;
std::vector<std::string>* gLines = nullptr;
std::atomic<bool> gActive{false};

} // namespace

void setModuleHandle(HINSTANCE module) {
    gModule = module;
}

HINSTANCE getModuleHandle() {
    return gModule;
}

DWORD currentProcessId() {
    return GetCurrentProcessId();
}

DWORD currentThreadId() {
    return GetCurrentThreadId();
}

void sleepMilliseconds(DWORD milliseconds) {
    Sleep(milliseconds);
}

GUID newGuid() {
    static std::mutex m;
    static std::random_device device;
    unsigned char bytes[16];
    {
        // The random device is shared by all callers, so its draws are made one thread at a time.
        std::lock_guard<std::mutex> lk(m);
        for (size_t i = 0; i < sizeof bytes; i += 4) {
            const unsigned v = device();
            for (size_t j = 0; j < 4; ++j)
                bytes[i + j] = static_cast<unsigned char>(v >> (8 * j));
        }
    }
    // Byte 7 is the high byte of Data3 below, so 0xAB becomes 0x4B and Data3 begins with the digit
    // 4.
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    GUID g{};
    g.Data1 =
        static_cast<ULONG>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<ULONG>(bytes[3]) << 24);
    g.Data2 = static_cast<USHORT>(bytes[4] | bytes[5] << 8);
    g.Data3 = static_cast<USHORT>(bytes[6] | bytes[7] << 8);
    std::copy(bytes + 8, bytes + 16, g.Data4);
    return g;
}

void traceMessage(const char* format, ...) {
    if (!gActive || !format) return;
    va_list args;
    va_start(args, format);
    // Formatting runs twice, once to measure and once to write, and each run uses up its argument
    // list.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra byte is for the terminator, which lands on the string's own.
    if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lk(gTraceMutex);
    if (gLines) gLines->push_back(std::move(line));
}

TraceCapture::TraceCapture() {
    std::lock_guard<std::mutex> lk(gTraceMutex);
    delete gLines;
    gLines = new std::vector<std::string>;
    gActive = true;
}

TraceCapture::~TraceCapture() {
    std::lock_guard<std::mutex> lk(gTraceMutex);
    gActive = false;
    delete gLines;
    gLines = nullptr;
}

std::vector<std::string> TraceCapture::lines() const {
    std::lock_guard<std::mutex> lk(gTraceMutex);
    return gLines ? *gLines : std::vector<std::string>{};
}

bool TraceCapture::contains(const std::string& text) const {
    // lines() takes the mutex itself, so it must not be held here; the search runs on a copy.
    auto all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
}

void TraceCapture::clear() {
    std::lock_guard<std::mutex> lk(gTraceMutex);
    if (gLines) gLines->clear();
}

} // namespace Ardent
