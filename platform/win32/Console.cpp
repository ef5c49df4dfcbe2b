/*
 * Writes a text to standard error line by line, each line behind a process-wide name that a mutex
 * guards, so it can be set and read from different threads.
 */
#include "platform/win32/Console.h"

#include <cstdio>
#include <mutex>

namespace win32 {

namespace {

std::mutex gNameLock;
std::string gName;

} // namespace

void setConsoleName(const std::string& name) {
    std::lock_guard<std::mutex> lock(gNameLock);
    gName = name;
}

std::string consoleName() {
    std::lock_guard<std::mutex> lock(gNameLock);
    return gName;
}

void sayOnConsole(const std::string& text) {
    const std::string name = consoleName();
    std::string out;
    // "a\n\nb" gives "a" (0 to 1), skips the empty line at 2, then gives "b" (3 to 4); start
    // becomes 5 and the loop ends.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            if (!name.empty()) out += name + ": ";
            out.append(text, start, end - start);
            out += '\n';
        }
        start = end + 1;
    }
    if (!out.empty()) std::fputs(out.c_str(), stderr);
}

} // namespace win32
