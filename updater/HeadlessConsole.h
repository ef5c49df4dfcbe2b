// What a headless run of the updater says on its console, one line at a time, from what its dialog
// shows and what each unit's update thread found. The dialog's status texts are said as they
// change, except those of the units' reboot and update ("Found 2 Orvix NX, switching to Update
// Mode", "Configuring Orvix NX....", "Updating ..."): those count every unit the run looked at,
// while a unit that turns out to be up to date is left as it was. The console speaks of each unit
// instead: "Updating Orvix NX (serial DP0000001)" once its thread has found it needs rewriting, its
// progress at every tenth ("Orvix NX (serial DP0000001): 10 %" .. "90 %"), and its end ("updated",
// or "the update failed"). "Updates finished" is said only when a unit was rewritten; units found up
// to date are named once, by the program's last line. A held text is said after all when the run
// ends without a unit's result (the units did not come back, say), for the line after it to make
// sense. Every 10 s without a line while units reboot or are rewritten, it says it is still at work.
#pragma once

#include "updater/CFirmwareUpdateManager.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace updater {

// The dialog's status label and the units of the run at one look.
struct ConsoleLook {
    std::string text;
    bool finished = false; // Finish shows: the run is over
    std::vector<UpdateUnitReport> units;
};

class HeadlessConsole {
public:
    using Say = std::function<void(const std::string&)>;
    explicit HeadlessConsole(Say say) : say_(std::move(say)) {}

    // One look at `nowMs` (milliseconds on any steady clock).
    void look(const ConsoleLook& now, int64_t nowMs);
    // The dialog's last status text (said or held).
    const std::string& shown() const { return shown_; }
    // A unit was found to need rewriting.
    bool rewroteAny() const { return rewroteAny_; }

    // A unit as the console names it: "Orvix NX (serial DP0000001)".
    static std::string unitName(const UpdateUnitReport& unit);
    // The texts the console holds back.
    static bool isUnitsText(const std::string& text);
    // The program's last line for the units found up to date: "1 Orvix NX found up to date: left as
    // it was", "3 Orvix NX found up to date: left as they were".
    static std::string upToDateLine(int count);

private:
    struct Unit {
        bool announced = false;
        int tenthSaid = 0;
        bool ended = false;
    };
    void say(const std::string& line, int64_t nowMs);

    Say say_;
    std::string shown_;
    std::string held_;
    bool rewroteAny_ = false;
    bool anyUnitResult_ = false;
    std::vector<Unit> units_; // as the run lists its units
    int64_t lastLineMs_ = -1;
};

} // namespace updater
