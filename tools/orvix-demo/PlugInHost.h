// The demonstration's plug-in report: OrvixControl.so loaded as a VST 2 host loads it, with the
// default unit plugged, and what the host sees of it.
#pragma once

#include <string>

void reportPlugInHost(const std::string& libraryPath, const std::string& outDir);
