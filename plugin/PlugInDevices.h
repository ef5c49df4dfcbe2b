// Connects the plug-in to the units: every synth model gets a device object that reaches its unit
// through the driver client, and the process's device manager finds and hands out the units. The
// manager starts at the first poll, on the thread that polls (it waits for the units it identifies),
// never in the host's call that creates the plug-in. The library installs this when it loads; a program that
// links the plug-in code installs it itself.
#pragma once

// Idempotent.
void installPlugInDevices();
