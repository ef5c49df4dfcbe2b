// Connects the plug-in to the units: every synth model gets a device object that reaches its unit
// through the driver client, the process's device manager finds and hands out the units, and each
// plug-in instance registers with it (the first registration identifies the units there, so the
// host's call that creates the plug-in waits for them). The library installs this when it loads; a
// program that links the plug-in code installs it itself.
#pragma once

// Idempotent.
void installPlugInDevices();
