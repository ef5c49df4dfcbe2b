// The file dialogs of a program on an X11 display: a small window titled as the dialog, where the
// user types a path (it starts with the initial folder and name) and confirms it with Return or
// cancels with Escape or the close button. A refused path (not found, not replaced) stays in the line
// with the reason below it. It runs modally on the calling thread, on a connection of its own; a
// program that ends meanwhile (Ctrl-C) ends it from another thread as Escape would.
#pragma once

#include "platform/win32/FileDialog.h"

#include <atomic>
#include <string>

namespace VSTGUI {

class X11FileDialogs : public win32::FileDialogService {
public:
    // Installs itself for its lifetime; `display` empty: $DISPLAY.
    explicit X11FileDialogs(std::string display = {});
    ~X11FileDialogs() override;
    X11FileDialogs(const X11FileDialogs&) = delete;
    X11FileDialogs& operator=(const X11FileDialogs&) = delete;

    static constexpr int kWidth = 480;
    static constexpr int kHeight = 64;

    win32::FileDialogPick pickFiles(const win32::FileDialogRequest& request, const std::string& refused) override;

    // The program ends: the dialog open now is cancelled as its Escape cancels it, and every later
    // one at once. Safe from any thread.
    void endPicks();

private:
    std::atomic<bool> ended_{false};
    int wake_[2] = {-1, -1}; // endPicks wakes the dialog's wait through it
    std::string display_;
    std::string typed_; // what the line held when a pick was refused
    win32::FileDialogService* previous_;
};

} // namespace VSTGUI
