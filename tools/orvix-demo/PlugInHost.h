// The demonstration's plug-in report: OrvixControl.so loaded as a VST 2 host loads it, with the
// default unit plugged, and what the host sees of it.
#pragma once

#include <string>

class DemoChecks;

// Fails the "unit" section when the plug-in does not connect to its unit, and the "note" section when
// its note is not heard at its place or sounds on after its release.
void reportPlugInHost(const std::string& libraryPath, const std::string& outDir, DemoChecks& checks);
