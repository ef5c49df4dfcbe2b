/*
 * Runs the command line parser over a table of argument lists, with temporary files as its output
 * and error streams. Each case then compares the verdict to go on, the exit code, the operands and
 * the exact text of both files, so a message on the wrong stream fails too.
 */
#include "base/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Rewinds first: the stream stands behind the text just written, and C wants a reposition between
// writing and reading.
std::string contents(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;)
        text += char(c);
    return text;
}

// A refusal wins over help even when help comes first: "--help", "-x" gives code 2 and leaves
// `out` empty.
TEST(CommandLine, RunsHelpsOrRefusesBeforeTheProgramActs) {
    struct Case {
        std::vector<const char*> args;
        bool run;
        int code;
        std::vector<std::string> operands;
        const char* out;
        const char* err;
    };
    const char* usage = "usage: prog [-h] [file]\n";
    const Case cases[] = {
        {{}, true, 0, {}, "", ""},
        {{"bank.mid"}, true, 0, {"bank.mid"}, "", ""},
        {{"-"}, true, 0, {"-"}, "", ""},
        {{"--", "--bank.mid"}, true, 0, {"--bank.mid"}, "", ""},
        {{"-h"}, false, 0, {}, "usage: prog [-h] [file]\n", ""},
        {{"bank.mid", "--help"}, false, 0, {}, "usage: prog [-h] [file]\n", ""},
        {{"--bogus"}, false, 2, {}, "", "prog: unknown option \"--bogus\"\nusage: prog [-h] [file]\n"},
        {{"--help", "-x"}, false, 2, {}, "", "prog: unknown option \"-x\"\nusage: prog [-h] [file]\n"},
        {{"a.mid", "b.mid"}, false, 2, {}, "", "prog: unexpected argument \"b.mid\"\nusage: prog [-h] [file]\n"},
    };
    for (const Case& c : cases) {
        // argv[0] is the program's name, so the case without arguments still passes a count of 1.
        std::vector<const char*> argv = {"prog"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_TRUE(out && err);
        const Ardent::CommandLine line(int(argv.size()), argv.data(), "prog", usage, 1, out, err);
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        EXPECT_EQ(line.run(), c.run);
        EXPECT_EQ(line.exitCode(), c.code);
        EXPECT_EQ(line.operands(), c.operands);
        EXPECT_EQ(contents(out), c.out);
        EXPECT_EQ(contents(err), c.err);
        std::fclose(out);
        std::fclose(err);
    }
}

} // namespace
