// What a headless run says, fed with the looks its user thread takes: the units' reboot and update
// texts are held, each unit is spoken of by itself, its progress at every tenth, and a unit found up
// to date is not said to be switched to Update Mode, updated or finished.
#include "updater/HeadlessConsole.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

UpdateUnitReport unit(const char* serial, int progress, int total, bool rewriting, bool upToDate = false,
                      bool finished = false, bool succeeded = false) {
    UpdateUnitReport r;
    r.model = "Orvix NX";
    r.serial = serial;
    r.progress = progress;
    r.total = total;
    r.rewriting = rewriting;
    r.upToDate = upToDate;
    r.finished = finished;
    r.succeeded = succeeded;
    return r;
}

struct Step {
    int64_t ms;
    updater::ConsoleLook look;
};

Lines run(const std::vector<Step>& steps) {
    Lines said;
    updater::HeadlessConsole console([&said](const std::string& line) { said.push_back(line); });
    for (const Step& s : steps)
        console.look(s.look, s.ms);
    return said;
}

const std::string kFound = "Found 1 Orvix NX, switching to Update Mode";

TEST(HeadlessConsole, AUnitUpToDateIsNeitherSwitchedNorUpdatedNorFinished) {
    const UpdateUnitReport checked = unit("DR1", 0, 127, false);
    const UpdateUnitReport upToDate = unit("DR1", 127, 127, false, true, true, true);
    EXPECT_EQ(run({{0, {"Status:", false, {}}},
                   {100, {"Scanning for Orvix NX", false, {}}},
                   {1100, {kFound, false, {}}},
                   {3000, {"Configuring Orvix NX....", false, {}}},
                   {3100, {"Updating 1 Orvix NX", false, {checked}}},
                   {3200, {"Updating 1 Orvix NX", false, {upToDate}}},
                   {3300, {"Updates finished", true, {upToDate}}}}),
              (Lines{"Scanning for Orvix NX"}));
}

// Every tenth is said once, also those a single look finds passed, then the unit's end; a unit up
// to date beside it is not named here (the program's last line names it).
TEST(HeadlessConsole, AUnitRewrittenIsSaidWithItsProgressAtEveryTenth) {
    const UpdateUnitReport other = unit("DR2", 127, 127, false, true, true, true);
    const std::string name = "Orvix NX (serial DR1)";
    Lines expected = {"Scanning for Orvix NX", "Updating " + name};
    for (int tenth = 1; tenth <= 9; ++tenth)
        expected.push_back(name + ": " + std::to_string(tenth * 10) + " %");
    expected.insert(expected.end(), {name + ": updated", "Updates finished"});
    EXPECT_EQ(
        run({{100, {"Scanning for Orvix NX", false, {}}},
             {1100, {"Found 2 Orvix NX, switching to Update Mode", false, {}}},
             {3100, {"Updating 2 Orvix NX", false, {unit("DR1", 0, 127, false), other}}},
             {3200, {"Updating 2 Orvix NX", false, {unit("DR1", 0, 127, true), other}}},
             {5000, {"Updating 2 Orvix NX", false, {unit("DR1", 13, 127, true), other}}},
             {6000, {"Updating 2 Orvix NX", false, {unit("DR1", 13, 127, true), other}}},
             {7000, {"Updating 2 Orvix NX", false, {unit("DR1", 64, 127, true), other}}},
             {8000, {"Updating 2 Orvix NX", false, {unit("DR1", 126, 127, true), other}}},
             {9000, {"Updates finished", true, {unit("DR1", 127, 127, true, false, true, true), other}}}}),
        expected);
}

TEST(HeadlessConsole, ARunThatEndsWithoutAUnitsResultSaysTheHeldTextFirst) {
    EXPECT_EQ(run({{100, {"Scanning for Orvix NX", false, {}}},
                   {1100, {kFound, false, {}}},
                   {12000, {kFound, false, {}}},
                   {30000, {"Devices could not be rebooted", false, {}}}}),
              (Lines{"Scanning for Orvix NX", "still at work", kFound, "Devices could not be rebooted"}));
}

TEST(HeadlessConsole, AFailedUnitIsNamedBeforeTheRunsEnd) {
    EXPECT_EQ(
        run({{100, {"Scanning for Orvix NX", false, {}}},
             {1100, {kFound, false, {}}},
             {3100, {"Updating 1 Orvix NX", false, {unit("DR1", 0, 127, true)}}},
             {3200,
              {"Update failed on 1 of 1 Orvix NX", true, {unit("DR1", 4, 127, true, false, true, false)}}}}),
        (Lines{"Scanning for Orvix NX", "Updating Orvix NX (serial DR1)",
               "Orvix NX (serial DR1): the update failed", "Update failed on 1 of 1 Orvix NX"}));
}

// While units reboot or are rewritten, 10 s without a line bring one; a run that rests says nothing.
TEST(HeadlessConsole, SaysItIsStillAtWorkOnlyWhileUnitsAreAtWork) {
    EXPECT_EQ(
        run({{100, {"Scanning for Orvix NX", false, {}}},
             {20000, {"Scanning for Orvix NX", false, {}}},
             {21000, {"Updating 1 Orvix NX", false, {unit("DR1", 0, 127, true)}}},
             {30000, {"Updating 1 Orvix NX", false, {unit("DR1", 1, 127, true)}}},
             {31000, {"Updating 1 Orvix NX", false, {unit("DR1", 1, 127, true)}}},
             {41500, {"Updating 1 Orvix NX", false, {unit("DR1", 2, 127, true)}}}}),
        (Lines{"Scanning for Orvix NX", "Updating Orvix NX (serial DR1)", "still at work", "still at work"}));
}

} // namespace
