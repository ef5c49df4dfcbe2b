#include "tools/orvix-demo/DemoChecks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string finished(const DemoChecks& checks, int& code) {
    std::FILE* f = std::tmpfile();
    code = checks.finish(f);
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    std::fclose(f);
    return text;
}

// The onset against its place and the level after the release; a run that heard the note 4,932.9
// frames late, or still sounding at -9.6 dBFS, is a failure however well it reads.
TEST(DemoChecks, TheNoteHoldsOnlyAtItsPlaceAndSilentAfterItsRelease) {
    struct Case {
        double onset, afterRelease;
        std::vector<std::string> failures;
    };
    const double expected = 108'932;
    const Case cases[] = {
        {expected, -200, {}},
        {expected + 1.9, -200, {}},
        {expected - 2.0, -95, {}},
        {expected + 2.4, -200, {"note failed: heard +2.4 frames from its place (at most 2)"}},
        {expected + 4932.9, -200, {"note failed: heard +4932.9 frames from its place (at most 2)"}},
        {expected, -9.6, {"note failed: outputs peak at -9.6 dBFS after its release"}},
        {expected - 3, -40,
         {"note failed: heard -3.0 frames from its place (at most 2)", "note failed: outputs peak at -40.0 dBFS after its release"}},
        {-1, -200, {"note failed: nothing heard on output 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onset - expected);
        DemoChecks checks;
        EXPECT_EQ(checks.expectNote(c.onset, expected, c.afterRelease), c.failures.empty());
        EXPECT_EQ(checks.failures(), c.failures);
    }
}

// Every failed section is named, in the order met, and only a run without one ends with 0.
TEST(DemoChecks, EndsNonZeroNamingEachFailedSection) {
    DemoChecks checks;
    int code = -1;
    EXPECT_TRUE(checks.expect(true, "updater", "ended with 0"));
    EXPECT_EQ(finished(checks, code), "");
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(checks.expect(false, "unit", "the plug-in did not connect to its unit (status 3: no unit)"));
    EXPECT_FALSE(checks.expect(false, "shell", "the plug-in library could not be staged"));
    EXPECT_EQ(finished(checks, code),
              "orvix-demo: unit failed: the plug-in did not connect to its unit (status 3: no unit)\n"
              "orvix-demo: shell failed: the plug-in library could not be staged\n");
    EXPECT_EQ(code, 1);
}

} // namespace
