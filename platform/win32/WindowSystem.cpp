/*
 * Keeps the installed window system in one atomic pointer and falls back to a headless one,
 * created on first need and never deleted.
 */
#include "platform/win32/WindowSystem.h"

#include <atomic>

namespace win32 {
namespace {

HeadlessWindowSystem& headless() {
    static HeadlessWindowSystem* h = new HeadlessWindowSystem;
    return *h;
}

std::atomic<WindowSystem*> gService{nullptr};

} // namespace

void setWindowSystem(WindowSystem* service) {
    gService = service;
}

WindowSystem& windowSystem() {
    WindowSystem* s = gService;
    return s ? *s : headless();
}

} // namespace win32
