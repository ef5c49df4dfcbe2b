#include "updater/HeadlessConsole.h"

namespace updater {

namespace {

constexpr int64_t kStillAtWorkMs = 10000;

bool startsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

} // namespace

std::string HeadlessConsole::unitName(const UpdateUnitReport& unit) {
    return unit.serial.empty() ? unit.model : unit.model + " (serial " + unit.serial + ")";
}

std::string HeadlessConsole::upToDateLine(int count) {
    return std::to_string(count) + " Orvix NX found up to date: left as " +
           (count == 1 ? "it was" : "they were");
}

bool HeadlessConsole::isUnitsText(const std::string& text) {
    return (startsWith(text, "Found ") && text.find(", switching to Update Mode") != std::string::npos) ||
           startsWith(text, "Configuring Orvix NX") || startsWith(text, "Updating ");
}

void HeadlessConsole::say(const std::string& line, int64_t nowMs) {
    if (say_) say_(line);
    lastLineMs_ = nowMs;
}

void HeadlessConsole::look(const ConsoleLook& now, int64_t nowMs) {
    if (lastLineMs_ < 0) lastLineMs_ = nowMs;
    // The units first: a unit's last lines come before the status text that ends the run.
    if (units_.size() < now.units.size()) units_.resize(now.units.size());
    bool rewriting = false;
    for (size_t i = 0; i < now.units.size(); ++i) {
        const UpdateUnitReport& r = now.units[i];
        Unit& u = units_[i];
        const std::string name = unitName(r);
        if (r.rewriting && !u.announced) {
            say("Updating " + name, nowMs);
            u.announced = true;
            rewroteAny_ = true;
        }
        if (u.announced && !u.ended && r.total > 0) {
            // Every tenth is said, also where one look finds the bar past several.
            const int tenth = static_cast<int>(int64_t(r.progress) * 10 / r.total);
            for (; u.tenthSaid < tenth && u.tenthSaid < 9;)
                say(name + ": " + std::to_string(++u.tenthSaid * 10) + " %", nowMs);
        }
        if (r.finished && !u.ended && !r.upToDate) {
            say(name + (r.succeeded ? ": updated" : ": the update failed"), nowMs);
            u.ended = true;
        }
        if (r.finished || r.upToDate) anyUnitResult_ = true;
        rewriting = rewriting || (u.announced && !u.ended);
    }
    // "Status:" is the label's own text until the timer's first tick.
    if (!now.text.empty() && now.text != "Status:" && now.text != shown_) {
        shown_ = now.text;
        if (isUnitsText(now.text)) {
            held_ = now.text;
        } else if (now.text == "Updates finished" && !rewroteAny_) {
            // Every unit was found up to date: the program's last line says so, once.
        } else {
            if (!held_.empty() && !anyUnitResult_ && startsWith(held_, "Found ")) say(held_, nowMs);
            held_.clear();
            say(now.text, nowMs);
        }
    }
    const bool atWork = !now.finished && (rewriting || !held_.empty());
    if (!atWork) {
        lastLineMs_ = nowMs;
    } else if (nowMs - lastLineMs_ >= kStillAtWorkMs) {
        say("still at work", nowMs);
    }
}

} // namespace updater
