// The demonstration's plug-in shell report: the compact model through the VST 3 bundle
// "Orvix NX.vst3" (its second class), with the plug-in library staged where the shell looks for it.
#pragma once

#include <string>

class DemoChecks;

// Fails the "shell" section when the library cannot be staged, the bundle loaded or its class made.
void reportShellHost(const std::string& shellDir, const std::string& controlLibrary, const std::string& outDir,
                     DemoChecks& checks);
