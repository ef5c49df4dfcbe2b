// The command line of one of our programs: operands (file names) and the one option every program
// knows, -h/--help. Anything else that looks like an option is refused before the program acts.
// Reading it also names the program on the console (win32::setConsoleName): what the stand-ins say
// on standard error carries its name, as the program's own lines do.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace Ardent {

class CommandLine {
public:
    // Reads argv: at most `mostOperands` operands; "--" makes every later argument an operand.
    // -h/--help prints `usage` on `out` and ends with 0; an unknown option or one operand too many
    // prints "<program>: ..." and `usage` on `err` and ends with 2. Otherwise the program runs.
    CommandLine(int argc, const char* const* argv, const char* program, const char* usage, size_t mostOperands,
                std::FILE* out = stdout, std::FILE* err = stderr);

    // False when the program must end at once with exitCode().
    bool run() const { return run_; }
    int exitCode() const { return exitCode_; }
    const std::vector<std::string>& operands() const { return operands_; }

private:
    bool run_ = true;
    int exitCode_ = 0;
    std::vector<std::string> operands_;
};

} // namespace Ardent
