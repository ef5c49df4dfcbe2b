// The deliverables that are programs of their own, run as a user starts them.
#pragma once

#include <string>

// Runs the updater program headless in a process of its own with one virtual unit plugged into
// that process's machine, and reports the statuses it says and how it ended; fails the "updater"
// section unless it ended with 0.
class DemoChecks;
void reportUpdaterProgram(const std::string& reflash, DemoChecks& checks);
