/*
 * Failures gather as text in failures_ through expect, which expectNote calls for each half of its
 * verdict, until finish prints them and derives the exit code.
 */
#include "tools/orvix-demo/DemoChecks.h"

#include <cmath>

bool DemoChecks::expect(bool held, const std::string& section, const std::string& why) {
    if (!held) failures_.push_back(section + " failed: " + why);
    return held;
}

bool DemoChecks::expectNote(double onset, double expected, double afterReleaseDbfs) {
    char text[160];
    if (onset < 0) return expect(false, "note", "nothing heard on output 1");
    std::snprintf(text, sizeof text, "heard %+.1f frames from its place (at most %.0f)", onset - expected,
                  kOnsetToleranceFrames);
    const bool placed = expect(std::fabs(onset - expected) <= kOnsetToleranceFrames, "note", text);
    std::snprintf(text, sizeof text, "outputs peak at %.1f dBFS after its release", afterReleaseDbfs);
    // The release check stands left of && so that it runs even when the onset was misplaced: one
    // note can add two failures.
    return expect(afterReleaseDbfs <= kSilenceDbfs, "note", text) && placed;
}

int DemoChecks::finish(std::FILE* out) const {
    for (const std::string& failure : failures_)
        std::fprintf(out, "orvix-demo: %s\n", failure.c_str());
    return failures_.empty() ? 0 : 1;
}
