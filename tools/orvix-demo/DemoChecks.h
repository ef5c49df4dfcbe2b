// What the demonstration checks of what it shows. A section whose result is not what a working
// system gives (the updater's exit, the unit connected, the note at its place and silent after its
// release, the shell staged) is named with the reason, and the demonstration ends with 1: a run
// that reads well but failed must not end with 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DemoChecks {
public:
    // How far the onset heard may lie from the one the reported latency predicts, in frames.
    static constexpr double kOnsetToleranceFrames = 2.0;
    // Louder than this after a note's release (and its release time) is sound, not silence.
    static constexpr double kSilenceDbfs = -90.0;

    // Notes `section` as failed with `why` unless `held`; returns `held`.
    bool expect(bool held, const std::string& section, const std::string& why);
    // The note's section: heard at `expected` +- kOnsetToleranceFrames (onset -1: nothing heard),
    // silent after its release (`afterReleaseDbfs` the peak there).
    bool expectNote(double onset, double expected, double afterReleaseDbfs);

    const std::vector<std::string>& failures() const { return failures_; }
    // One line per failed section on `out` ("orvix-demo: <section> failed: <why>"); the exit code,
    // 0 when every check held, else 1.
    int finish(std::FILE* out) const;

private:
    std::vector<std::string> failures_;
};
